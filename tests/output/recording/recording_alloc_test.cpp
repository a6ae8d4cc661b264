// SPDX-License-Identifier: GPL-3.0-or-later
// With the data recorder running, writing every row and taking network events, the
// capture thread still allocates nothing per frame; and handing it a sample the full
// history refused allocates nothing either. The allocation counter replaces operator new
// for the whole executable, so this one stands apart.
#include "tests/core/core_fixture.h"
#include "tests/output/recording/recording_fixture.h"
#include "tests/support/allocation_counter.h"

#include "gaze/sample_history.h"
#include "output/recording/data_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace ocu {
namespace {

using testing::CoreFixture;
using testing::waitFor;

// Opens and closes a socket for each datagram and ignores the result of the send. The caller sends
// a new marker at each poll, so no single one has to arrive.
void sendDatagram(int port, const std::string& bytes)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(s);
}

class RecordingAllocTest : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        // The process id in the name keeps test processes running at the same time out of each
        // other's folders.
        base = std::filesystem::temp_directory_path() /
               ("ocu_rec_alloc_" + std::to_string(::getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
    }
    void TearDown() override
    {
        // The core fixture is torn down first, and the store folder is removed only after that.
        CoreFixture::TearDown();
        std::filesystem::remove_all(base);
    }
    std::filesystem::path base;
};

TEST_F(RecordingAllocTest, CaptureThreadAllocatesNothingWhileTheRecorderWrites)
{
    // Both switches are on before capture starts, so the recorder has gaze and development rows to
    // write from the first frame.
    app->live.update([&](LiveGroups& g) {
        g.output.IsSave = true;
        g.output.IsSaveDev = true;
    });
    app->setDataRecorder(std::make_unique<DataRecorder>(app->gaze.history, 1'000'000'000,
                                                        app->messages, base,
                                                        DateTimeTexts{"20250303", "140509"}));
    ASSERT_TRUE(app->dataRecorder->start());
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app->setNetServer(std::make_unique<NetServer>(app->netClock, app->messages, 0, 0, 0, net));
    app->netServer->setEventTap(app->dataRecorder.get());

    ASSERT_TRUE(app->startCapture());
    // These frames run before counting starts, so that one-time allocations of the start-up don't
    // count against the steady state.
    ASSERT_TRUE(
        waitFor([&] { return app->publishedSequence() >= 1100; }, std::chrono::seconds(60)));
    // Pausing around both ends ties the frame numbers to the allocation count: first and last are
    // read while no frames are being taken.
    app->requestPause();
    const std::int64_t first = app->publishedSequence();
    testing::watchAllocations(app->captureThread.get_id());
    app->resumeCapture();
    // The marker strings are built on the test thread. Only the capture thread is watched, so
    // their allocations don't count.
    int events = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            // Events keep the recorder's event path busy meanwhile.
            sendDatagram(app->netServer->udpStrPort(), "marker " + std::to_string(++events));
            return app->publishedSequence() >= first + 3000;
        },
        std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t last = app->publishedSequence();
    const long allocations = testing::watchedAllocations();
    testing::watchAllocations(std::thread::id{});

    // Counts the segment boundaries crossed, as the history may allocate once for each new
    // segment. With 4096 samples to a segment, first = 1100 and last = 4200 give 1 - 0 = 1 allowed
    // allocation.
    const std::int64_t segments =
        last / SampleHistory::kSegmentSize - first / SampleHistory::kSegmentSize;
    EXPECT_LE(allocations, segments) << "frames " << first + 1 << " to " << last;

    // The rows did reach the disk meanwhile.
    ASSERT_TRUE(testing::eventually([&] {
        // Until finish() the rows are under the ".part" name. The recorder writes on its own time,
        // so the size is polled.
        return testing::readFile(app->dataRecorder->partPath(DataFileKind::Gaze)).size() > 100'000;
    }));
    app->resumeCapture();
    app->stopCapture();
    // Capture is stopped and the tap removed before finish(), so neither frames nor network events
    // reach the recorder while it closes its files.
    app->netServer->setEventTap(nullptr);
    const RecordingReport report = app->dataRecorder->finish(app->live.output());
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
    EXPECT_EQ(report.written.size(), 4u)
        << "gaze, development and UDP string files, and the run description";
}

TEST(RecordingAlloc, SpillingARefusedSampleAllocatesNothing)
{
    SampleHistory history(1);
    ::ocu::testing::RecordingMessageSink messages;
    // start() is never called, so no recorder thread empties the ring and the loop is sure to fill
    // it.
    DataRecorder recorder(history, 1'000'000'000, messages, "/nonexistent-store",
                          DateTimeTexts{"20250303", "140509"});
    // Built before the watch begins, so that only spill() itself is measured.
    const OutputSample sample = testing::sampleAt(5000);
    testing::watchAllocations(std::this_thread::get_id());
    for (int i = 0; i < 10'000; ++i) { // more than the ring holds: the overflow path too
        recorder.spill(sample);
    }
    // The count is read and the watch ended before the check, which keeps the test framework's own
    // allocations out of it.
    const long allocations = testing::watchedAllocations();
    testing::watchAllocations(std::thread::id{});
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace ocu
