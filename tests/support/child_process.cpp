// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/child_process.h"

#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

// Runs a program through fork and execve and collects its exit status. start prepares the
// arguments and environment in the parent, forks, and keeps the child's id; the forked side sets
// up its streams and folder and then becomes the program. A positive child means a process not yet
// waited for. reap is the one place that waits for it, storing the status in ended and setting
// child back to -1; waitFor polls through it and kill blocks in it.
extern char** environ;

namespace ocu::testing {

namespace {

// Points `target` (1 or 2) at `stream` in the child; false when that fails.
bool redirect(const ChildStream& stream, const char* file, int target)
{
    switch (stream.kind) {
    case ChildStream::Kind::Inherit:
        return true;
    case ChildStream::Kind::File: {
        // Close-on-exec applies to this descriptor and is not passed on to the copy dup2 makes, so
        // the program sees the file as `target`.
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && ::dup2(fd, target) == target;
    }
    case ChildStream::Kind::Descriptor:
        if (stream.fd == target) {
            // dup2 onto itself would keep a close-on-exec flag.
            return ::fcntl(target, F_SETFD, 0) == 0;
        }
        return ::dup2(stream.fd, target) == target;
    case ChildStream::Kind::StandardOutput:
        // Copies whatever descriptor 1 is at this moment, so standard output has to be redirected
        // before standard error.
        return ::dup2(1, target) == target;
    }
    return false;
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : child(std::exchange(other.child, -1)), ended(std::exchange(other.ended, std::nullopt))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    // Without this check a self-assignment would kill the very child it should keep.
    if (this != &other) {
        kill();
        child = std::exchange(other.child, -1);
        ended = std::exchange(other.ended, std::nullopt);
    }
    return *this;
}

bool ChildProcess::start(const ChildOptions& options)
{
    // Without this the old child's id would be overwritten and nobody could wait for it.
    kill();
    ended.reset();
    if (options.argv.empty()) {
        return false;
    }
    // Everything the child needs is made here: after fork it only points descriptors,
    // changes folder and runs the program.
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, which must stay unchanged until execve.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Keyed by name, so a change replaces the inherited entry instead of adding a second one: with
    // A=1 inherited, env("A", "2") leaves just A=2.
    std::map<std::string, std::string> variables;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // Splits at the first equals sign: A=b=c gives the name A and the value b=c.
        variables[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    // Applied in the order given, so the last change to a name wins.
    for (const auto& [name, value] : options.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // Taken once entries is complete, since growing the vector could move the strings and leave
    // the pointers dangling.
    for (std::string& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::string outFile = options.standardOutput.file.string();
    const std::string errFile = options.standardError.file.string();
    const std::string folder = options.workingDir.string();

    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        if (!redirect(options.standardOutput, outFile.c_str(), 1) ||
            !redirect(options.standardError, errFile.c_str(), 2) ||
            (!folder.empty() && ::chdir(folder.c_str()) != 0)) {
            // _Exit skips the exit handlers and stream buffers copied from the parent, which would
            // otherwise run or be written twice.
            std::_Exit(kNotStarted);
        }
        if (options.childSetup) {
            options.childSetup();
        }
        ::execve(argv[0], argv.data(), envp.data());
        // execve returns only on failure, so the parent learns of a missing program from this
        // status.
        std::_Exit(kNotStarted);
    }
    child = pid;
    return true;
}

bool ChildProcess::signal(int signalNumber) const
{
    // The guard matters: with an id of -1, kill would signal every process this user may signal.
    return child > 0 && ::kill(child, signalNumber) == 0;
}

// `options` goes to waitpid: WNOHANG polls, 0 blocks until the child ends. True means there is no
// child left to wait for.
bool ChildProcess::reap(int options)
{
    if (child <= 0) {
        return true;
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(child, &status, options);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {
        return false;
    }
    if (done == child) {
        // exit 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
        ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    child = -1;
    return true;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds patience)
{
    waitUntil([this] { return reap(WNOHANG); }, patience);
    // child is still set only if the last poll found the process running.
    if (child > 0) {
        return std::nullopt;
    }
    return ended;
}

int ChildProcess::waitOrKill(std::chrono::milliseconds patience)
{
    if (const std::optional<int> status = waitFor(patience)) {
        return *status;
    }
    // kill records the real status in ended, so a later waitFor gives that, typically 137, not
    // kKilledAtDeadline.
    kill();
    return kKilledAtDeadline;
}

void ChildProcess::kill()
{
    if (child > 0) {
        ::kill(child, SIGKILL);
        // Blocks until the process is gone, so no zombie remains; SIGKILL cannot be caught, so the
        // wait is normally short.
        reap(0);
    }
}

} // namespace ocu::testing
