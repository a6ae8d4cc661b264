// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that drive a target calibration or validation: their grammar, what the
// listener receives over a real loopback connection, and the reply line's way back.
#include "output/network/net_command.h"
#include "output/network/net_server.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/output/network/net_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocu {
namespace {

// Checks the target commands at two levels. A table of lines goes straight through
// parseCommandLine(), which pins down the accepted counts, times and separators. Then a client
// sends such lines to a running server, which passes the accepted ones to a listener that keeps
// each call as text, stamped with the clock's ticks on arrival. The test moves the clock between
// batches and uses the "world" reply to know when a batch has been handled; a line sent with
// sendReply() travels the opposite way.
struct TargetCommandCase
{
    const char* line;
    NetCommandKind kind;
    // Compared only for lines that begin a calibration or validation, as is the timeout.
    int count;
    // In seconds; 0 when the line names no time, which leaves the default to the receiver.
    double timeout;
    const char* why;
};

class TargetCommandGrammar : public ::testing::TestWithParam<TargetCommandCase>
{
};

TEST_P(TargetCommandGrammar, ParsesOrIgnores)
{
    const TargetCommandCase& c = GetParam();
    const NetCommand command = parseCommandLine(c.line);
    EXPECT_EQ(command.kind, c.kind) << c.why;
    // A refused line and a cancel carry no count or time, so the zeros in their rows are not
    // checked.
    if (c.kind != NetCommandKind::None && c.kind != NetCommandKind::CancelTargets) {
        EXPECT_EQ(command.targetCount, c.count) << c.why;
        // Exact comparison is fine here, as 0.0 and 2.5 have exact binary forms.
        EXPECT_EQ(command.targetTimeout, c.timeout) << c.why;
    }
}

// The two commands have different upper limits: 10 is refused for a calibration while 12 passes
// for a validation. The command word counts as the first token, so in "validate_targets 3 2 1" the
// 1 is the fourth.
INSTANTIATE_TEST_SUITE_P(
    TargetCommands, TargetCommandGrammar,
    ::testing::Values(
        TargetCommandCase{"calibrate_targets 9\n", NetCommandKind::CalibrateTargets, 9, 0.0,
                          "a full object map, default time"},
        TargetCommandCase{"validate_targets 5, 2.5\n", NetCommandKind::ValidateTargets, 5, 2.5,
                          "count and time, comma separated"},
        TargetCommandCase{"calibrate_targets 10\n", NetCommandKind::None, 0, 0.0,
                          "the object map has nine rows"},
        TargetCommandCase{"validate_targets 12\n", NetCommandKind::ValidateTargets, 12, 0.0,
                          "a validation may repeat targets"},
        TargetCommandCase{"validate_targets 0\n", NetCommandKind::None, 0, 0.0, "no targets"},
        TargetCommandCase{"validate_targets 3x\n", NetCommandKind::None, 0, 0.0,
                          "the count is a whole number, not a prefix"},
        TargetCommandCase{"validate_targets 3 0\n", NetCommandKind::None, 0, 0.0,
                          "a time of 0 leaves no time"},
        TargetCommandCase{"validate_targets 3 61\n", NetCommandKind::None, 0, 0.0,
                          "at most a minute"},
        TargetCommandCase{"validate_targets 3 2 1\n", NetCommandKind::None, 0, 0.0,
                          "a fourth token is a mistake, not ignored"},
        TargetCommandCase{"validate_targets\n", NetCommandKind::None, 0, 0.0, "no count"},
        TargetCommandCase{"validate_targets 3\r\n", NetCommandKind::None, 0, 0.0,
                          "a CR is no separator: \"3\\r\" is no count"},
        TargetCommandCase{"cancel_targets now\n", NetCommandKind::CancelTargets, 0, 0.0,
                          "further tokens are ignored"}));

// Turns each call into one string, so that a whole sequence, its order included, can be compared
// at once. The server calls in from its own thread while the test reads, hence the lock around the
// list.
class RecordingListener final : public NetTargetListener
{
public:
    void beginTargets(bool validation, int count, double timeoutSeconds,
                      std::int64_t arrivalTicks) override
    {
        // std::to_string writes a double with six decimals, so 1.5 s at tick 100 becomes "validate
        // 2 1.500000 @100".
        add((validation ? "validate " : "calibrate ") + std::to_string(count) + " " +
            std::to_string(timeoutSeconds) + " @" + std::to_string(arrivalTicks));
    }
    void targetLine(double h, double v, std::int64_t arrivalTicks) override
    {
        add("target " + std::to_string(h) + " " + std::to_string(v) + " @" +
            std::to_string(arrivalTicks));
    }
    void cancelTargets(std::int64_t arrivalTicks) override
    {
        add("cancel @" + std::to_string(arrivalTicks));
    }
    std::vector<std::string> calls() const
    {
        // The copy is made while the lock is held; the caller can then use it without one.
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    void add(std::string text)
    {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(text));
    }
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<std::string> seen;
};

TEST(TargetCommands, ReachTheListenerWithArrivalTicksAndRepliesReachTheClient)
{
    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    testing::RecordingStatusSink status;
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    NetServer server(clock, messages, 0, 0, 0, options);
    server.attachStatusBar(status);
    RecordingListener listener;
    server.setTargetListener(&listener);

    testing::LoopbackClient client;
    ASSERT_EQ(client.connect(server.tcpPort()), 0);
    clock.ticks = 100;
    ASSERT_TRUE(client.send("validate_targets 2 1.5\n"));
    ASSERT_TRUE(client.send("hello\n"));
    // Lines are handled in order, so this reply means the begin line has been stamped. Only then
    // may the clock move to 200 without changing the expected @100.
    ASSERT_EQ(client.read(5), "world") << "the begin line itself gets no reply";
    clock.ticks = 200;
    // Three lines in one send share the stamp 200. The target call takes h and v, -15 and 15, from
    // the calibration line; the count 99 is refused and leaves no call.
    ASSERT_TRUE(client.send("calibration 0.5 -15 15 1\ncancel_targets\nvalidate_targets 99\n"));
    ASSERT_TRUE(client.send("hello\n"));
    ASSERT_EQ(client.read(5), "world");
    EXPECT_EQ(listener.calls(),
              (std::vector<std::string>{"validate 2 1.500000 @100",
                                        "target -15.000000 15.000000 @200", "cancel @200"}));
    EXPECT_EQ(server.calibrationEvents().size(), 1u) << "a target line is still logged";

    // The caller supplies the line feed, on which readLine() depends.
    server.sendReply("validation_result GOOD mean=0.250\n");
    EXPECT_EQ(client.readLine(), "validation_result GOOD mean=0.250\n");

    server.setTargetListener(nullptr);
    // "world" proves that the command before it was handled, so the unchanged count of three is
    // not just a matter of reading too early.
    ASSERT_TRUE(client.send("calibrate_targets 3\nhello\n"));
    ASSERT_EQ(client.read(5), "world");
    EXPECT_EQ(listener.calls().size(), 3u) << "a detached listener hears nothing more";
}

} // namespace
} // namespace ocu
