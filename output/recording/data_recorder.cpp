// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous data recorder.
#include "output/recording/data_recorder.h"

#include "platform/kernel/kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ocu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = kRecorderChunkBytes;

std::string errorText(int error)
{
    return std::strerror(error);
}

// Forces a folder's entries (a file just created or renamed) to the disk. Best effort:
// the data themselves are synced through the file.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Samples the history refused, from the capture thread to the recorder thread: a ring of
// fixed size with one writer and one reader.
class SpillRing
{
public:
    explicit SpillRing(std::size_t capacityIn)
        : capacity(std::max<std::size_t>(capacityIn, 1)),
          slots(std::make_unique<OutputSample[]>(capacity))
    {
    }

    bool push(const OutputSample& sample) noexcept
    {
        const std::uint64_t h = head.load(std::memory_order_relaxed);
        if (h - tail.load(std::memory_order_acquire) >= capacity) {
            lostCount.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots[h % capacity] = sample;
        head.store(h + 1, std::memory_order_release);
        return true;
    }

    template <class Take> void drain(Take&& take)
    {
        std::uint64_t t = tail.load(std::memory_order_relaxed);
        const std::uint64_t h = head.load(std::memory_order_acquire);
        for (; t < h; ++t) {
            take(slots[t % capacity]);
        }
        tail.store(t, std::memory_order_release);
    }

    std::int64_t lost() const { return lostCount.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity;
    std::unique_ptr<OutputSample[]> slots;
    std::atomic<std::uint64_t> head{0}; // written by the capture thread
    std::atomic<std::uint64_t> tail{0}; // written by the recorder thread
    std::atomic<std::int64_t> lostCount{0};
};

// Shows boxes one after another on a thread of its own, so that the thread that asks for
// a box goes on at once.
class NoticeThread
{
public:
    explicit NoticeThread(platform::MessageSink& sink) : messages(sink) {}
    ~NoticeThread() { stop(); }
    NoticeThread(const NoticeThread&) = delete;
    NoticeThread& operator=(const NoticeThread&) = delete;

    // Any thread. Each text is one box.
    void post(std::string text)
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(text));
        if (!thread.joinable() && !stopping) {
            thread = std::thread([this] { run(); });
        }
        wake.notify_all();
    }

    // Shows what is queued, then ends the thread. Serves the message sink while it waits,
    // because a GUI sink shows boxes from other threads only when its own thread lets it.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            wake.notify_all();
        }
        if (!thread.joinable()) {
            return;
        }
        while (!finished.load()) {
            messages.serviceWhileWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !queue.empty() || stopping; });
            if (queue.empty()) {
                break;
            }
            const std::string text = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            messages.show(nullptr, kDataRecordingTitle, text, platform::MessageButtons::Ok);
            lock.lock();
        }
        finished.store(true);
    }

    platform::MessageSink& messages;
    std::mutex mutex; // guards queue and stopping
    std::condition_variable wake;
    std::deque<std::string> queue; // a handful of texts: each kind is posted once per run
    bool stopping = false;
    std::atomic<bool> finished{false};
    std::thread thread;
};

bool isSampleFile(DataFileKind kind)
{
    return kind == DataFileKind::Gaze || kind == DataFileKind::Development;
}

// The calibration level of the transform a sample's method used.
std::int32_t calibrationLevel(const HistoryEntry& s)
{
    switch (s.method) {
    case 0:
        return s.pc.mode_enabled;
    case 1:
        return s.pr.mode_enabled;
    case 2:
        return s.rc.mode_enabled;
    default:
        return 0;
    }
}

// The frame and drop counts are rewritten at most this often; a change of output,
// calibration or file at once.
constexpr std::chrono::seconds kDescriptionRefresh{1};

} // namespace

std::int64_t DataFileIo::write(int fd, const char* data, std::size_t size)
{
    return ::write(fd, data, size);
}

int DataFileIo::sync(int fd)
{
    return ::fdatasync(fd);
}

// One data file of the run. Recorder thread (or the thread in finish / writePending).
struct RecordedFile
{
    DataFileKind kind = DataFileKind::Gaze;
    int fd = -1;
    bool created = false;
    std::int64_t committedBytes = 0; // bytes known to be written completely
    // Sample files: the sequence number of the next row. Event files: unused.
    std::int64_t nextSequence = 0;
    bool failed = false;
    bool unsynced = false;
    std::string error; // why it failed
    std::int64_t lostRows = 0;
};

struct DataRecorder::Impl
{
    Impl(const SampleHistory& historyIn, std::int64_t frequency, platform::MessageSink& sink,
         std::filesystem::path baseIn, DateTimeTexts whenIn, DataRecorderOptions optionsIn)
        : history(historyIn), perfFrequency(frequency), messages(sink), base(std::move(baseIn)),
          when(std::move(whenIn)), options(optionsIn),
          io(optionsIn.io != nullptr ? *optionsIn.io : systemIo), spillRing(options.spillCapacity),
          notices(sink)
    {
        for (std::size_t i = 0; i < std::size(kDataFileKinds); ++i) {
            files[i].kind = kDataFileKinds[i];
        }
        startWall = std::chrono::system_clock::now();
        info.software = std::string("ocumetra ") + OCU_VERSION;
        info.state = "recording";
        info.started = isoWallClock(startWall);
        info.startHostTicks = platform::performanceCounter();
        info.perfFrequency = perfFrequency;
    }

    RecordedFile& file(DataFileKind kind) { return files[static_cast<std::size_t>(kind)]; }
    std::filesystem::path folderPath() const { return base / "Ocumet" / "DATA" / when.date; }
    std::filesystem::path partOf(DataFileKind kind) const
    {
        return folderPath() / (when.time + dataFileSuffix(kind) + ".part");
    }
    std::filesystem::path finalOf(DataFileKind kind) const
    {
        return folderPath() / (when.time + dataFileSuffix(kind));
    }
    std::filesystem::path infoPath() const { return folderPath() / runDescriptionName(when.time); }
    // Takes the samples not yet described into the description: first frame, output
    // changes, frames and drops.
    void describeSamples(std::int64_t historySize);
    void describe(const HistoryEntry& s);
    // Tells the history which rows are not yet on disk, so that its memory limit keeps them.
    void holdUnwritten();
    // Writes the description when it changed (counts only: at most every second).
    // True when the file now holds the description.
    bool writeDescription(bool force);
    // Lists the data files created so far (under their final names) in the description.
    void noteCreatedFiles();

    // Recorder thread.
    void threadMain();
    void round(bool last);
    // `showNow`: the box is shown on the calling thread before returning (start-up).
    bool folderReady(bool force, bool showNow = false);
    bool testFolder(std::string& why);
    bool open(RecordedFile& f);
    bool writeAll(RecordedFile& f, const std::string& bytes);
    void fail(RecordedFile& f, int error);
    void writeSamples(RecordedFile& f, std::int64_t historySize);
    template <class Event, class Row>
    void writeEvents(RecordedFile& f, std::deque<Event>& events, Row&& row);
    void syncAll();
    void checkHistory(std::int64_t historySize);
    void pruneSpilled();
    bool pendingEvents(DataFileKind kind) const;
    void closeAll();

    const SampleHistory& history;
    const std::int64_t perfFrequency;
    std::atomic<double> pupilMmPerPixel{0.0}; // a new scale may arrive while it writes
    platform::MessageSink& messages;
    const std::filesystem::path base;
    const DateTimeTexts when;
    const DataRecorderOptions options;
    DataFileIo systemIo;
    DataFileIo& io;

    SpillRing spillRing;

    // Events handed over by the I/O thread, taken by the next round. Each list, and each
    // pending list below, holds at most options.maxPendingEvents; what arrives beyond is
    // counted in the file's lostRows.
    std::mutex tapMutex; // guards the three tapped lists and tapLost
    std::deque<UdpIntEvent> tappedInt;
    std::deque<UdpStringEvent> tappedString;
    std::deque<CalibrationEvent> tappedCalibration;
    std::int64_t tapLost[std::size(kDataFileKinds)] = {};

    template <class Event> void tap(std::deque<Event>& list, DataFileKind kind, const Event& e)
    {
        std::lock_guard lock(tapMutex);
        if (list.size() >= options.maxPendingEvents) {
            ++tapLost[static_cast<std::size_t>(kind)];
            return;
        }
        list.push_back(e);
    }
    template <class Event>
    void takeTapped(std::deque<Event>& from, std::deque<Event>& to, DataFileKind kind)
    {
        while (!from.empty()) {
            if (to.size() >= options.maxPendingEvents) {
                file(kind).lostRows += static_cast<std::int64_t>(from.size());
                from.clear();
                break;
            }
            to.push_back(std::move(from.front()));
            from.pop_front();
        }
        file(kind).lostRows += std::exchange(tapLost[static_cast<std::size_t>(kind)], 0);
    }

    // Recorder thread from here on (after start(); before it, and after the thread has
    // been joined, the thread that calls).
    RecordedFile files[std::size(kDataFileKinds)];
    std::deque<HistoryEntry> spilled; // refused samples not yet in every sample file
    std::optional<HistoryEntry> first;
    bool saveGaze = false;
    bool saveDevelopment = false;
    bool switchesFixed = false;         // by finish(): the shutdown's switches decide
    std::deque<UdpIntEvent> pendingInt; // events not yet written completely
    std::deque<UdpStringEvent> pendingString;
    std::deque<CalibrationEvent> pendingCalibration;
    bool folderOk = false;
    bool folderReported = false;
    Clock::time_point lastFolderTry{};
    Clock::time_point lastSync{};
    bool historyFullReported = false;
    bool spillLossReported = false;
    bool writeFailureReported = false;
    std::string buffer;

    // The run description. infoMutex guards info and the two flags; the file is written
    // by the recorder thread (or the thread in start / finish).
    mutable std::mutex infoMutex;
    RunDescription info;
    bool infoChanged = true;        // something other than the counts changed
    bool infoCountsChanged = false; // frames or drops changed
    std::chrono::system_clock::time_point startWall;
    Clock::time_point lastInfoWrite{};
    bool infoFailureReported = false;
    std::int64_t describedNext = 0; // sequence of the next sample to describe
    std::int64_t lastFrameId = 0;
    std::vector<std::string> otherFiles; // named by addRunFile; guarded by infoMutex

    std::mutex controlMutex; // guards stopRequested
    std::condition_variable wake;
    bool stopRequested = false;
    std::thread thread;
    bool finished = false;

    NoticeThread notices;

    // The steps of DataRecorder::finish, on the thread that calls it.
    void stopThread();
    void retryFailedFiles();
    void finishFile(DataFileKind kind, const Output_Parameter& saving, RecordingReport& report);
    bool describeEnd(const RecordingReport& report);
};

void DataRecorder::Impl::threadMain()
{
    std::unique_lock lock(controlMutex);
    while (!stopRequested) {
        wake.wait_for(lock, options.writeInterval, [this] { return stopRequested; });
        if (stopRequested) {
            break;
        }
        lock.unlock();
        round(false);
        lock.lock();
    }
}

bool DataRecorder::Impl::testFolder(std::string& why)
{
    std::string error;
    const auto made = dataFolder(base, when.date, &error);
    if (!made) {
        why = error;
        return false;
    }
    // A folder can exist and still refuse files (read-only, full): write and sync a byte.
    const std::filesystem::path probe =
        *made / (".ocumetra-write-test-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot create a file in " + made->string() + " (" + errorText(errno) + ")";
        return false;
    }
    bool ok = io.write(fd, "x", 1) == 1;
    int error2 = ok ? 0 : errno;
    if (ok && io.sync(fd) != 0) {
        ok = false;
        error2 = errno;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) {
        why = "cannot write in " + made->string() + " (" + errorText(error2) + ")";
        return false;
    }
    return true;
}

bool DataRecorder::Impl::folderReady(bool force, bool showNow)
{
    if (folderOk) {
        return true;
    }
    const auto now = Clock::now();
    if (!force && now - lastFolderTry < options.folderRetry) {
        return false;
    }
    lastFolderTry = now;
    std::string why;
    folderOk = testFolder(why);
    if (!folderOk && !folderReported) {
        folderReported = true;
        std::string text = "The data files cannot be written to " + folderPath().string() + ": " +
                           why +
                           ".\nThe tracker keeps running and keeps the data in memory; they are "
                           "written as soon as the folder can be used, at the latest at shutdown.";
        if (showNow) {
            messages.show(nullptr, kDataRecordingTitle, text, platform::MessageButtons::Ok);
        } else {
            notices.post(std::move(text));
        }
    }
    return folderOk;
}

void DataRecorder::Impl::fail(RecordedFile& f, int error)
{
    f.failed = true;
    f.error = errorText(error);
    if (!writeFailureReported) {
        writeFailureReported = true;
        notices.post("Writing the data file " + partOf(f.kind).string() + " failed: " + f.error +
                     ".\nThe tracker keeps running; the rows stay in memory and the shutdown "
                     "tries once more to write them.");
    }
}

bool DataRecorder::Impl::writeAll(RecordedFile& f, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = io.write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(f, n == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    f.committedBytes += static_cast<std::int64_t>(bytes.size());
    f.unsynced = true;
    return true;
}

bool DataRecorder::Impl::open(RecordedFile& f)
{
    if (f.failed) {
        return false;
    }
    if (f.fd < 0) {
        const std::filesystem::path part = partOf(f.kind);
        // Never onto an existing ".part": that is another tracker's run of the same second.
        f.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (f.fd < 0) {
            fail(f, errno);
            return false;
        }
        ::flock(f.fd, LOCK_EX | LOCK_NB);
        f.created = true;
        f.committedBytes = 0;
        syncFolder(folderPath());
    }
    // Also after a failure that cut the file back to nothing.
    return f.committedBytes > 0 || writeAll(f, std::string(dataFileHeader(f.kind)));
}

void DataRecorder::Impl::writeSamples(RecordedFile& f, std::int64_t historySize)
{
    if (f.failed || !open(f)) {
        return;
    }
    if (!first) {
        return; // no sample yet: the header alone
    }
    const bool dev = f.kind == DataFileKind::Development;
    const auto append = [&](const HistoryEntry& s) {
        if (dev) {
            appendDevelopmentRow(buffer, s, *first, perfFrequency,
                                 pupilMmPerPixel.load(std::memory_order_relaxed));
        } else {
            appendGazeRow(buffer, s, *first);
        }
    };
    buffer.clear();
    std::int64_t next = f.nextSequence;
    if (next < history.oldest()) {
        // Released by the history's memory limit before this file was switched on (rows
        // of files being written are held until written): a gap the file reports.
        f.lostRows += history.oldest() - next;
        next = history.oldest();
    }
    // `next` is always the first row not in the buffer, so a commit that empties the
    // buffer on the round's last row still moves the file past it.
    const auto commit = [&]() {
        if (!buffer.empty() && !writeAll(f, buffer)) {
            return false;
        }
        f.nextSequence = next;
        buffer.clear();
        return true;
    };
    while (next < historySize) {
        append(history[next]);
        ++next;
        if (buffer.size() >= kChunkBytes && !commit()) {
            return;
        }
    }
    for (const HistoryEntry& s : spilled) {
        if (s.sequence < next) {
            continue;
        }
        f.lostRows += s.sequence - next; // a gap: samples the spill ring had no room for
        append(s);
        next = s.sequence + 1;
        if (buffer.size() >= kChunkBytes && !commit()) {
            return;
        }
    }
    commit();
}

template <class Event, class Row>
void DataRecorder::Impl::writeEvents(RecordedFile& f, std::deque<Event>& events, Row&& row)
{
    if (events.empty() || f.failed || !open(f)) {
        return;
    }
    while (!events.empty()) {
        buffer.clear();
        std::size_t count = 0;
        for (; count < events.size() && buffer.size() < kChunkBytes; ++count) {
            row(buffer, events[count]);
        }
        if (!writeAll(f, buffer)) {
            return; // the events stay pending for the retry at shutdown
        }
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
    }
}

void DataRecorder::Impl::syncAll()
{
    for (RecordedFile& f : files) {
        if (f.fd >= 0 && f.unsynced && !f.failed) {
            if (io.sync(f.fd) != 0) {
                fail(f, errno);
            } else {
                f.unsynced = false;
            }
        }
    }
    lastSync = Clock::now();
}

void DataRecorder::Impl::checkHistory(std::int64_t historySize)
{
    if (historyFullReported || history.droppedCount() == 0) {
        return;
    }
    historyFullReported = true;
    const char* why = historySize >= history.capacity()
                          ? "its capacity is reached"
                          : "no memory could be had for its next segment";
    notices.post("The sample history stopped growing after " + std::to_string(historySize) +
                 " samples: " + why +
                 ".\nThe views and the calibration no longer see newer samples; the data "
                 "files keep receiving them.");
}

void DataRecorder::Impl::describe(const HistoryEntry& s)
{
    if (info.frames == 0) {
        info.firstFrameCameraTime = s.cameraTime;
        info.firstFrameHostTicks = s.hostTicks;
        if (perfFrequency > 0) {
            const auto offset = std::chrono::nanoseconds(
                static_cast<std::int64_t>(static_cast<double>(s.hostTicks - info.startHostTicks) *
                                          1e9 / static_cast<double>(perfFrequency)));
            info.firstFrameWallClock = isoWallClock(
                startWall +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(offset));
        }
        infoChanged = true;
    } else if (s.cameraFrameId > lastFrameId + 1) {
        info.drops += s.cameraFrameId - lastFrameId - 1;
    }
    lastFrameId = s.cameraFrameId;
    const std::int32_t level = calibrationLevel(s);
    if (info.outputs.empty() || info.outputs.back().method != s.method ||
        info.outputs.back().mode != s.outMode || info.outputs.back().calibrationLevel != level) {
        const double time =
            static_cast<double>(std::llabs(s.cameraTime - *info.firstFrameCameraTime)) / 1e9;
        info.outputs.push_back({s.sequence, time, s.method, s.outMode, level});
        infoChanged = true;
    }
    ++info.frames;
    infoCountsChanged = true;
    describedNext = s.sequence + 1;
}

void DataRecorder::Impl::describeSamples(std::int64_t historySize)
{
    std::lock_guard lock(infoMutex);
    describedNext = std::max(describedNext, history.oldest()); // held, so only ever a no-op
    for (; describedNext < historySize;) {
        describe(history[describedNext]);
    }
    for (const HistoryEntry& s : spilled) {
        if (s.sequence >= describedNext) {
            describe(s);
        }
    }
}

bool DataRecorder::Impl::writeDescription(bool force)
{
    RunDescription copy;
    {
        std::lock_guard lock(infoMutex);
        const bool due = infoChanged ||
                         (infoCountsChanged && Clock::now() - lastInfoWrite >= kDescriptionRefresh);
        if (!force && !due) {
            return true;
        }
        copy = info;
        infoChanged = false;
        infoCountsChanged = false;
    }
    lastInfoWrite = Clock::now();
    std::string error;
    if (!writeRunDescription(infoPath(), copy, error)) {
        std::lock_guard lock(infoMutex);
        infoChanged = true; // tried again next round
        if (!infoFailureReported) {
            infoFailureReported = true;
            notices.post("Writing the run description failed: " + error + ".");
        }
        return false;
    }
    return true;
}

void DataRecorder::Impl::noteCreatedFiles()
{
    std::lock_guard lock(infoMutex);
    for (const RecordedFile& f : files) {
        const std::string name = when.time + dataFileSuffix(f.kind);
        if (f.created &&
            std::find(info.files.begin(), info.files.end(), name) == info.files.end()) {
            info.files.push_back(name);
            infoChanged = true;
        }
    }
}

void DataRecorder::Impl::round(bool last)
{
    // The spill ring first: a refused sample was offered after every entry the history
    // holds below it, so the size read afterwards covers them all.
    spillRing.drain([this](const OutputSample& s) { spilled.push_back(HistoryEntry::of(s)); });
    {
        std::lock_guard lock(tapMutex);
        takeTapped(tappedInt, pendingInt, DataFileKind::UdpInt);
        takeTapped(tappedString, pendingString, DataFileKind::UdpString);
        takeTapped(tappedCalibration, pendingCalibration, DataFileKind::Calibration);
    }
    const std::int64_t historySize = history.size();
    describeSamples(historySize);
    if (!first) {
        if (historySize > 0) {
            first = *history.first();
        } else if (!spilled.empty()) {
            first = spilled.front();
        }
    }
    // The sample files follow the switches of the newest frame.
    const HistoryEntry* newest = !spilled.empty()  ? &spilled.back()
                                 : historySize > 0 ? &history[historySize - 1]
                                                   : nullptr;
    if (newest != nullptr && !switchesFixed) {
        saveGaze = newest->output.IsSave;
        saveDevelopment = newest->output.IsSaveDev;
    }
    checkHistory(historySize);
    const std::int64_t lost = spillRing.lost();
    if (lost > 0 && !spillLossReported) {
        spillLossReported = true;
        notices.post("The data files could not keep up after the sample history stopped "
                     "growing: " +
                     std::to_string(lost) + " samples are missing from them.");
    }

    if (!folderReady(last)) {
        pruneSpilled();
        return;
    }
    if (saveGaze) {
        writeSamples(file(DataFileKind::Gaze), historySize);
    }
    if (saveDevelopment) {
        writeSamples(file(DataFileKind::Development), historySize);
    }
    pruneSpilled();
    writeEvents(file(DataFileKind::UdpInt), pendingInt, appendUdpIntRow);
    writeEvents(file(DataFileKind::UdpString), pendingString, appendUdpStringRow);
    writeEvents(file(DataFileKind::Calibration), pendingCalibration, appendCalibrationRow);
    if (last || Clock::now() - lastSync >= options.syncInterval) {
        syncAll();
    }
    noteCreatedFiles();
    writeDescription(false);
    holdUnwritten();
}

void DataRecorder::Impl::holdUnwritten()
{
    std::int64_t from = describedNext;
    if (saveGaze) {
        from = std::min(from, file(DataFileKind::Gaze).nextSequence);
    }
    if (saveDevelopment) {
        from = std::min(from, file(DataFileKind::Development).nextSequence);
    }
    history.holdFrom(from);
}

// Refused samples are kept until every sample file that is being written has them; with
// no such file they cannot be kept (the history that would hold them is full) and a file
// started later shows the gap.
void DataRecorder::Impl::pruneSpilled()
{
    std::int64_t keepFrom = std::numeric_limits<std::int64_t>::max();
    for (DataFileKind kind : {DataFileKind::Gaze, DataFileKind::Development}) {
        const RecordedFile& f = file(kind);
        if (f.fd >= 0 && !f.failed) {
            keepFrom = std::min(keepFrom, f.nextSequence);
        }
    }
    while (!spilled.empty() && spilled.front().sequence < keepFrom) {
        spilled.pop_front();
    }
}

bool DataRecorder::Impl::pendingEvents(DataFileKind kind) const
{
    switch (kind) {
    case DataFileKind::UdpInt:
        return !pendingInt.empty();
    case DataFileKind::UdpString:
        return !pendingString.empty();
    case DataFileKind::Calibration:
        return !pendingCalibration.empty();
    default:
        return false;
    }
}

void DataRecorder::Impl::closeAll()
{
    for (RecordedFile& f : files) {
        if (f.fd >= 0) {
            ::close(f.fd);
            f.fd = -1;
        }
    }
}

DataRecorder::DataRecorder(const SampleHistory& history, std::int64_t perfFrequency,
                           platform::MessageSink& messages, std::filesystem::path base,
                           DateTimeTexts when, DataRecorderOptions options)
    : impl(std::make_unique<Impl>(history, perfFrequency, messages, std::move(base),
                                  std::move(when), options))
{
    // Nothing is on disk yet: the history's memory limit releases nothing until it is.
    history.holdFrom(0);
}

DataRecorder::~DataRecorder()
{
    {
        std::lock_guard lock(impl->controlMutex);
        impl->stopRequested = true;
        impl->wake.notify_all();
    }
    if (impl->thread.joinable()) {
        impl->thread.join();
    }
    impl->notices.stop();
    impl->closeAll();
    impl->history.holdFrom(std::numeric_limits<std::int64_t>::max());
}

void DataRecorder::describeRun(const RunCamera& camera, const RunFixationRules& fixation)
{
    std::lock_guard lock(impl->infoMutex);
    impl->info.camera = camera;
    impl->info.fixation = fixation;
    impl->infoChanged = true;
}

void DataRecorder::addRunFigures(RunFigures figures)
{
    std::lock_guard lock(impl->infoMutex);
    impl->info.calibrations.push_back(std::move(figures));
    impl->infoChanged = true;
}

void DataRecorder::setPupilScale(double mmPerPixel)
{
    impl->pupilMmPerPixel.store(mmPerPixel > 0.0 ? mmPerPixel : 0.0, std::memory_order_relaxed);
}

double DataRecorder::pupilScale() const
{
    return impl->pupilMmPerPixel.load(std::memory_order_relaxed);
}

void DataRecorder::setRunValue(std::string key, double value, std::string unit)
{
    std::lock_guard lock(impl->infoMutex);
    auto& values = impl->info.values;
    const auto it =
        std::find_if(values.begin(), values.end(), [&](const RunValue& v) { return v.key == key; });
    if (it != values.end()) {
        it->value = value;
        it->unit = std::move(unit);
    } else {
        values.push_back({std::move(key), value, std::move(unit)});
    }
    impl->infoChanged = true;
}

void DataRecorder::addRunFile(std::string name)
{
    std::lock_guard lock(impl->infoMutex);
    if (std::find(impl->info.files.begin(), impl->info.files.end(), name) ==
        impl->info.files.end()) {
        impl->info.files.push_back(name);
    }
    impl->otherFiles.push_back(std::move(name));
    impl->infoChanged = true;
}

RunDescription DataRecorder::runDescription() const
{
    std::lock_guard lock(impl->infoMutex);
    return impl->info;
}

std::filesystem::path DataRecorder::descriptionPath() const
{
    return impl->infoPath();
}

bool DataRecorder::start()
{
    Impl& s = *impl;
    const bool ok = s.folderReady(true, true);
    if (ok) {
        s.writeDescription(true);
    }
    s.lastSync = Clock::now();
    s.thread = std::thread([&s] { s.threadMain(); });
    return ok;
}

void DataRecorder::writePending()
{
    impl->round(false);
}

void DataRecorder::spill(const OutputSample& sample) noexcept
{
    impl->spillRing.push(sample);
}

void DataRecorder::udpIntEvent(const UdpIntEvent& event)
{
    impl->tap(impl->tappedInt, DataFileKind::UdpInt, event);
}

void DataRecorder::udpStringEvent(const UdpStringEvent& event)
{
    impl->tap(impl->tappedString, DataFileKind::UdpString, event);
}

void DataRecorder::calibrationEvent(const CalibrationEvent& event)
{
    impl->tap(impl->tappedCalibration, DataFileKind::Calibration, event);
}

void DataRecorder::Impl::stopThread()
{
    {
        std::lock_guard lock(controlMutex);
        stopRequested = true;
        wake.notify_all();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

// One more try for every file that failed: back to its last complete row, then the rows
// still in memory.
void DataRecorder::Impl::retryFailedFiles()
{
    bool retried = false;
    for (RecordedFile& f : files) {
        if (!f.failed) {
            continue;
        }
        retried = true;
        f.failed = false;
        f.error.clear();
        if (f.fd >= 0 && (::ftruncate(f.fd, f.committedBytes) != 0 ||
                          ::lseek(f.fd, f.committedBytes, SEEK_SET) < 0)) {
            fail(f, errno);
        }
    }
    if (retried || !folderOk) {
        round(true);
    }
}

// Ends one file: dropped when its switch is off at shutdown, else synced, closed and
// renamed from its ".part" name; what is not whole goes to the report.
void DataRecorder::Impl::finishFile(DataFileKind kind, const Output_Parameter& saving,
                                    RecordingReport& report)
{
    RecordedFile& f = file(kind);
    const bool wanted = kind == DataFileKind::Gaze ? saving.IsSave
                        : kind == DataFileKind::Development
                            ? saving.IsSaveDev
                            : f.created || f.failed || pendingEvents(kind);
    const std::filesystem::path part = partOf(kind);
    if (!wanted) {
        if (f.fd >= 0) {
            // Switched off by shutdown: the run leaves no such file.
            ::close(f.fd);
            f.fd = -1;
            ::unlink(part.c_str());
        }
        return;
    }
    const std::filesystem::path final = finalOf(kind);
    if (!folderOk) {
        report.incomplete.push_back(final.string() + ": the data folder cannot be used");
        return;
    }
    if (f.fd < 0 && !f.failed) {
        // Switched on at the very end, or a run without frames: header and rows now.
        if (isSampleFile(kind)) {
            writeSamples(f, history.size());
        }
    }
    if (!f.failed && f.fd >= 0 && f.unsynced && io.sync(f.fd) != 0) {
        fail(f, errno);
    }
    if (f.failed) {
        // Cut back to the last complete row: the ".part" a recovery makes readable.
        if (f.fd >= 0) {
            if (::ftruncate(f.fd, f.committedBytes) == 0) {
                ::fdatasync(f.fd);
            }
        }
        report.incomplete.push_back((f.created ? part : final).string() + ": " + f.error);
        return;
    }
    ::close(f.fd);
    f.fd = -1;
    // An existing file of the same name is replaced.
    if (::rename(part.c_str(), final.c_str()) != 0) {
        report.incomplete.push_back(part.string() + ": " + errorText(errno));
        return;
    }
    const std::int64_t missing =
        isSampleFile(kind) ? std::max(f.lostRows, spillRing.lost()) : f.lostRows;
    if (missing > 0) {
        // Readable and renamed, but not whole: the report says so.
        report.incomplete.push_back(final.string() + ": " + std::to_string(missing) +
                                    " rows missing");
    }
    report.written.push_back(final);
}

// The run description's end: complete, its end time and the files this shutdown left.
bool DataRecorder::Impl::describeEnd(const RecordingReport& report)
{
    {
        std::lock_guard lock(infoMutex);
        info.state = "complete";
        info.ended = isoWallClock(std::chrono::system_clock::now());
        info.files.clear();
        for (const std::filesystem::path& p : report.written) {
            info.files.push_back(p.filename().string());
        }
        for (DataFileKind kind : kDataFileKinds) {
            const std::filesystem::path part = partOf(kind);
            if (std::filesystem::exists(part)) {
                info.files.push_back(part.filename().string());
            }
        }
        for (const std::string& name : otherFiles) {
            info.files.push_back(name);
        }
    }
    return writeDescription(true);
}

RecordingReport DataRecorder::finish(const Output_Parameter& saving)
{
    Impl& s = *impl;
    RecordingReport report;
    if (s.finished) {
        return report;
    }
    s.finished = true;
    s.stopThread();
    // The switches in force at shutdown decide the sample files.
    s.saveGaze = saving.IsSave;
    s.saveDevelopment = saving.IsSaveDev;
    s.switchesFixed = true;
    s.round(true);
    s.retryFailedFiles();
    for (DataFileKind kind : kDataFileKinds) {
        s.finishFile(kind, saving, report);
    }
    if (s.folderOk) {
        // The description last, listing what this shutdown left; it is one of the files
        // the shutdown names.
        if (s.describeEnd(report)) {
            report.written.push_back(s.infoPath());
        }
    }
    syncFolder(s.folderPath());
    s.closeAll();
    // Boxes still queued are shown before the shutdown goes on.
    s.notices.stop();
    return report;
}

std::filesystem::path DataRecorder::folder() const
{
    return impl->folderPath();
}

std::filesystem::path DataRecorder::partPath(DataFileKind kind) const
{
    return impl->partOf(kind);
}

std::filesystem::path DataRecorder::validationPath() const
{
    return impl->folderPath() / (impl->when.time + "val.csv");
}

bool DataRecorder::appendValidation(std::string_view header, std::string_view rows,
                                    std::string& error)
{
    // One writer at a time, whichever thread accepted the validation.
    static std::mutex validationMutex;
    std::lock_guard lock(validationMutex);
    if (!dataFolder(impl->base, impl->when.date, &error)) {
        return false;
    }
    const std::filesystem::path path = validationPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path.string() + ": " + errorText(errno);
        return false;
    }
    struct stat st
    {
    };
    const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
    std::string bytes = fresh ? std::string(header) : std::string();
    bytes += rows;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = impl->io.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = path.string() + ": " + errorText(n < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = impl->io.sync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        error = path.string() + ": " + errorText(syncError);
        return false;
    }
    if (fresh) {
        syncFolder(path.parent_path());
    }
    return true;
}

std::string incompleteFilesText(const RecordingReport& report)
{
    if (report.complete()) {
        return {};
    }
    std::string text = "These data files could not be written completely:";
    for (const std::string& line : report.incomplete) {
        text += '\n';
        text += line;
    }
    return text;
}

} // namespace ocu
