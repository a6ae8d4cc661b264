// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' launcher of our programs: one child process with its arguments, changes to
// the environment, a working folder and its standard output and error, waited for with
// a deadline and killed at the latest when the launcher goes out of scope (a failed
// assertion never leaves a tracker running behind the test).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ocu::testing {

// Where a child's standard output or standard error goes.
struct ChildStream
{
    enum class Kind {
        Inherit,        // this process's own
        File,           // a file, created or emptied
        Descriptor,     // an open descriptor of this process (a pipe's end)
        StandardOutput, // for standard error: wherever standard output goes
    };
    Kind kind = Kind::Inherit;
    std::filesystem::path file;
    int fd = -1;

    static ChildStream toFile(std::filesystem::path path)
    {
        ChildStream s;
        s.kind = Kind::File;
        s.file = std::move(path);
        return s;
    }
    static ChildStream toDescriptor(int descriptor)
    {
        ChildStream s;
        s.kind = Kind::Descriptor;
        s.fd = descriptor;
        return s;
    }
    static ChildStream toStandardOutput()
    {
        ChildStream s;
        s.kind = Kind::StandardOutput;
        return s;
    }
};

// What to start, and how. The setters chain:
//   ChildOptions({binary, "--seconds", "2"}).env("OCUMETRA_STORE", store).out(toFile(log))
struct ChildOptions
{
    // The program's path first, then its arguments.
    explicit ChildOptions(std::vector<std::string> programAndArguments)
        : argv(std::move(programAndArguments))
    {
    }

    ChildOptions& env(std::string name, std::string value)
    {
        environment.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ChildOptions& unsetEnv(std::string name)
    {
        environment.emplace_back(std::move(name), std::nullopt);
        return *this;
    }
    ChildOptions& workIn(std::filesystem::path folder)
    {
        workingDir = std::move(folder);
        return *this;
    }
    ChildOptions& out(ChildStream stream)
    {
        standardOutput = std::move(stream);
        return *this;
    }
    ChildOptions& err(ChildStream stream)
    {
        standardError = std::move(stream);
        return *this;
    }
    ChildOptions& beforeExec(std::function<void()> setup)
    {
        childSetup = std::move(setup);
        return *this;
    }

    std::vector<std::string> argv;
    // Changes to this process's environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Empty: this process's working folder.
    std::filesystem::path workingDir;
    ChildStream standardOutput;
    ChildStream standardError;
    // Runs in the child once its streams are in place, just before the program replaces
    // it: resource limits, a namespace, another user. It may end the child with a status
    // of its own (std::_Exit). Calls only what is safe after fork (no allocation).
    std::function<void()> childSetup;
};

class ChildProcess
{
public:
    // The status of a child that could not be started (no such program, no working
    // folder, a stream that could not be opened).
    static constexpr int kNotStarted = 127;
    // What waitOrKill returns for a child that had to be killed at the deadline.
    static constexpr int kKilledAtDeadline = -1;

    ChildProcess() = default;
    explicit ChildProcess(const ChildOptions& options) { start(options); }
    ~ChildProcess() { kill(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child; false when it could not be forked. A child this launcher still
    // runs is killed first.
    bool start(const ChildOptions& options);
    // The child's id; -1 before start or once it has been reaped.
    pid_t pid() const { return child; }
    // Whether the child runs (not ended, or ended but not yet reaped by a wait).
    bool running() const { return child > 0; }

    // Sends `signalNumber` to a running child.
    bool signal(int signalNumber) const;
    // Waits up to `patience` for the child to end: its exit status, or 128 + the signal
    // that ended it; nothing while it still runs. A child that ended earlier gives its
    // status again.
    std::optional<int> waitFor(std::chrono::milliseconds patience);
    // waitFor, then SIGKILL: the status, or kKilledAtDeadline.
    int waitOrKill(std::chrono::milliseconds patience);
    // SIGKILL and reap; nothing when the child is not running.
    void kill();

private:
    bool reap(int options);

    pid_t child = -1;
    std::optional<int> ended;
};

} // namespace ocu::testing
