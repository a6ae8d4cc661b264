// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' process launcher on /bin/sh: exit statuses, signals, the deadline, the
// environment, the working folder and where standard output and error go.
#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace ocu::testing {
namespace {

using namespace std::chrono_literals;

// Runs short shell scripts through the launcher and checks the statuses, files and process ids
// they leave. Each test gets an empty folder of its own, made in SetUp and removed in TearDown,
// and most scripts write to out.txt there, which output reads back. Waits for a script to finish
// allow 30 s so that a slow machine does not fail them, while the deadline test uses short ones on
// purpose.
class ChildProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep test processes running at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("ocu_child_process_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // /bin/sh -c `script`, standard output and error into out.txt.
    ChildOptions shell(const std::string& script) const
    {
        ChildOptions options({"/bin/sh", "-c", script});
        options.out(ChildStream::toFile(dir / "out.txt")).err(ChildStream::toStandardOutput());
        return options;
    }
    std::string output() const { return readFile(dir / "out.txt"); }

    fs::path dir;
};

TEST_F(ChildProcessTest, StatusIsTheExitCodeOr128PlusTheSignal)
{
    struct Case
    {
        const char* script;
        int status;
    };
    // In the last script $$ is the shell's own id, so the shell ends itself with SIGTERM, signal
    // 15, and the status is 143.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child(shell(c.script));
        // Holds even if the script has already finished, because running stays true until a wait
        // reaps the child.
        ASSERT_TRUE(child.running());
        EXPECT_EQ(child.waitOrKill(30s), c.status);
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.waitFor(0ms), c.status) << "an ended child gives its status again";
    }
}

TEST_F(ChildProcessTest, AChildPastItsDeadlineIsKilled)
{
    // exec makes the shell become sleep, so the kill hits the sleeping process itself and leaves
    // no orphan behind.
    ChildProcess child(shell("exec sleep 60"));
    EXPECT_EQ(child.waitFor(50ms), std::nullopt) << "still running";
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.waitOrKill(100ms), ChildProcess::kKilledAtDeadline);
    EXPECT_FALSE(child.running());
}

TEST_F(ChildProcessTest, ASignalReachesTheChild)
{
    // The shell traps SIGINT and says so: the child was running and got the signal.
    ChildProcess child(shell("trap 'echo interrupted; exit 7' INT; echo ready; "
                             "while :; do sleep 0.05; done"));
    // The trap is set before ready is printed; a SIGINT sent earlier could end the shell with 130
    // instead of 7.
    ASSERT_TRUE(waitUntil([&] { return output() == "ready\n"; }, 30s));
    ASSERT_TRUE(child.signal(SIGINT));
    EXPECT_EQ(child.waitOrKill(30s), 7);
    EXPECT_EQ(output(), "ready\ninterrupted\n");
}

TEST_F(ChildProcessTest, EnvironmentFolderAndStreamsAreTheChildsOwn)
{
    ::setenv("OCU_CHILD_PROCESS_GONE", "inherited", 1);
    fs::create_directories(dir / "work");
    // ${NAME-unset} falls back only when the variable is absent, not when it is empty, so it tells
    // a removed variable from a blanked one.
    ChildOptions options({"/bin/sh", "-c",
                          "echo \"$OCU_CHILD_PROCESS_SET,${OCU_CHILD_PROCESS_GONE-unset},$(pwd)\"; "
                          "echo to-error >&2"});
    options.env("OCU_CHILD_PROCESS_SET", "given")
        .unsetEnv("OCU_CHILD_PROCESS_GONE")
        .workIn(dir / "work")
        .out(ChildStream::toFile(dir / "out.txt"))
        .err(ChildStream::toFile(dir / "err.txt"));
    ChildProcess child(options);
    EXPECT_EQ(child.waitOrKill(30s), 0);
    ::unsetenv("OCU_CHILD_PROCESS_GONE");
    // canonical resolves symbolic links in the temporary path, to match the folder the shell
    // reports.
    EXPECT_EQ(output(), "given,unset," + fs::canonical(dir / "work").string() + "\n");
    EXPECT_EQ(readFile(dir / "err.txt"), "to-error\n");
}

TEST_F(ChildProcessTest, AProgramThatCannotStartEndsWithNotStarted)
{
    // The fork itself succeeds here; the failure shows up only as the child's exit status.
    ChildProcess missing(ChildOptions({(dir / "no-such-program").string()}));
    EXPECT_EQ(missing.waitOrKill(30s), ChildProcess::kNotStarted);
    // The script would exit with 0, so 127 shows that it never ran.
    ChildProcess noFolder(shell("exit 0").workIn(dir / "no-such-folder"));
    EXPECT_EQ(noFolder.waitOrKill(30s), ChildProcess::kNotStarted);
}

TEST_F(ChildProcessTest, GoingOutOfScopeKillsTheChild)
{
    pid_t pid = -1;
    {
        // The sleep far outlasts this block, so it is the destructor that ends it.
        ChildProcess child(shell("exec sleep 60"));
        pid = child.pid();
        // An id of 0 or -1 would make the check below address a group of processes instead of this
        // child.
        ASSERT_GT(pid, 0);
    }
    // Reaped as well: the id names no process of ours any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

} // namespace
} // namespace ocu::testing
