// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous data recorder: while the tracker runs, the rows of every data file are
// appended to "<name>.csv.part" in the run's data folder; a normal shutdown renames each
// to its final name.
#pragma once

#include "gaze/output_sample.h"
#include "gaze/sample_history.h"
#include "output/network/net_events.h"
#include "output/network/net_server.h"
#include "output/recording/data_file_layout.h"
#include "output/recording/run_description.h"
#include "platform/kernel/message_box.h"
#include "settings/settings_groups.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ocu {

// The title of every data-recording box.
inline constexpr const char* kDataRecordingTitle = "Data Recording";
// Rows are handed to the system in pieces of about this size.
inline constexpr std::size_t kRecorderChunkBytes = 256 * 1024;

// The two system calls through which the recorder puts data on disk. Tests replace them
// to make a write or a sync fail as a full or broken disk would.
class DataFileIo
{
public:
    virtual ~DataFileIo() = default;
    // As ::write: the number of bytes written, or -1 with errno set.
    virtual std::int64_t write(int fd, const char* data, std::size_t size);
    // As ::fdatasync: 0, or -1 with errno set.
    virtual int sync(int fd);
};

struct DataRecorderOptions
{
    // New rows reach the files at least this often.
    std::chrono::milliseconds writeInterval{100};
    // Written rows are forced to the disk (fdatasync) at least this often.
    std::chrono::milliseconds syncInterval{500};
    // A data folder that could not be used is tried again this often during the run.
    std::chrono::milliseconds folderRetry{2000};
    // Samples the history refused that can wait for the recorder thread.
    std::size_t spillCapacity = 4096;
    // Network events of one log kept while they cannot be written (a folder or disk that
    // fails); later ones are lost to the file, which then counts as incomplete.
    std::size_t maxPendingEvents = 100'000;
    // Null: the system's calls. Must outlive the recorder.
    DataFileIo* io = nullptr;
};

// What the recorder left on disk when it finished.
struct RecordingReport
{
    // Complete files under their final names; the run description last.
    std::vector<std::filesystem::path> written;
    // Files that could not be written completely: a ".part" left behind, a file that could
    // not be created, or rows that were lost. One text per file, naming it and the reason.
    std::vector<std::string> incomplete;
    bool complete() const { return incomplete.empty(); }
};

// Writes the run's data files while it runs. Owned by AppState; created and started by
// start-up before the capture thread, finished by shutdown after the capture thread has
// been joined.
//
// Threads: its own recorder thread does all file work, reading the history up to its
// published size (no lock) and the network events that the server's I/O thread hands over
// through NetEventTap (a short lock on a pending list). The capture thread only calls
// spill(), which never blocks or allocates. Boxes are shown from a notice thread of its
// own, so that a box waiting for the operator never stops the writing.
//
// Files: for each file to write, "<T><suffix>.part" in base/Ocumet/DATA/<D>/, where D and
// T are the date and time the recorder was created. The gaze and development files follow
// IsSave and IsSaveDev of the newest sample (the settings each frame ran with); the event
// files start with their first event. Each ".part" holds an exclusive lock while it is
// written, so a recovery by another tracker process leaves it alone.
class DataRecorder final : public NetEventTap
{
public:
    DataRecorder(const SampleHistory& history, std::int64_t perfFrequency,
                 platform::MessageSink& messages, std::filesystem::path base, DateTimeTexts when,
                 DataRecorderOptions options = {});
    // Without finish(): stops the threads and closes the files, leaving every ".part" as
    // a crash would. The next start recovers them.
    ~DataRecorder() override;
    DataRecorder(const DataRecorder&) = delete;
    DataRecorder& operator=(const DataRecorder&) = delete;

    // Makes the data folder and tests it for writing; when that fails the operator is told
    // at once (a box shown on the calling thread before this returns) and the recorder tries
    // again during the run. Then starts the
    // recorder thread. Returns whether the folder can be written. GUI thread, once.
    bool start();

    // One round of the recorder thread's work on the calling thread: tests and benchmarks
    // that drive the recorder without start(). Never while the recorder thread runs.
    void writePending();

    // Capture thread: a sample the history refused (it is full). Kept for the recorder
    // thread in a fixed ring; when the ring is full the sample is lost to the files and
    // counted. Never blocks, never allocates.
    void spill(const OutputSample& sample) noexcept;

    // I/O thread (NetEventTap).
    void udpIntEvent(const UdpIntEvent& event) override;
    void udpStringEvent(const UdpStringEvent& event) override;
    void calibrationEvent(const CalibrationEvent& event) override;

    // Shutdown: stops the recorder thread, writes the rows still outstanding, tries once
    // more every file whose writing failed during the run, syncs and renames each complete
    // ".part" to its final name. `saving` is the output group in force: a sample file
    // whose switch is off then is not kept. A file that is still incomplete keeps its
    // ".part" name. Waits for boxes still showing, serving the message sink. GUI thread,
    // after the capture thread has been joined; runs once.
    RecordingReport finish(const Output_Parameter& saving);

    // The run description "<T>info.json": the camera and parameters in force at the start.
    // start() writes the file with them; every change after is written by rewriting it
    // whole and renaming, so a crash leaves the last complete state. Before start(), GUI
    // thread.
    void describeRun(const RunCamera& camera, const RunFixationRules& fixation);
    // Any thread: the figures of a target calibration or a validation, a single named
    // value (replacing one of the same key), and the name of a further file of the run in
    // its folder (an eye video). The description has them within a write interval.
    void addRunFigures(RunFigures figures);
    void setRunValue(std::string key, double value, std::string unit);
    // The pupil scale (mm per image pixel, 0: none) of the development file's pupil_size
    // column; any thread, rows written after the call use it.
    void setPupilScale(double mmPerPixel);
    double pupilScale() const;
    void addRunFile(std::string name);
    // The description as it stands (a copy); its path.
    RunDescription runDescription() const;
    std::filesystem::path descriptionPath() const;

    // The rows of one accepted validation (each ending in a line break) appended to
    // "<T>val.csv" in the run's folder, after `header` when the file is new; written and
    // synced before this returns, so a crash loses no accepted validation. False, with the
    // reason in `error`, when the folder or file could not be written. Any thread.
    bool appendValidation(std::string_view header, std::string_view rows, std::string& error);
    std::filesystem::path validationPath() const;

    // The data folder of this run (whether or not it exists) and a file's ".part" path.
    std::filesystem::path folder() const;
    std::filesystem::path partPath(DataFileKind kind) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// What finish() could not write, as one text for a box or standard error; empty when the
// report is complete.
std::string incompleteFilesText(const RecordingReport& report);

} // namespace ocu
