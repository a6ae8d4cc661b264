// SPDX-License-Identifier: GPL-3.0-or-later
// Console output that never makes its caller wait, and escaping of untrusted text for a
// terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ocu {

// `text` with every byte a terminal could act on written as "\xNN": the C0 controls
// (escape, carriage return, line feed ...), DEL, the C1 controls U+0080..U+009F and bytes
// that are not valid UTF-8. A backslash is written "\\", so an escaped text cannot pass
// for another. Valid printable UTF-8 passes unchanged.
std::string escapeControlCharacters(std::string_view text);

// Lines for a file descriptor (standard output by default), written by a thread of its
// own. write() only queues, so the network I/O thread or the capture thread never waits
// for a terminal or a pipe that nobody reads. The queue holds at most maxLines lines;
// further lines are dropped and counted, and once the writer catches up it writes one
// line saying how many were lost. A reader that went away (a broken pipe) makes every
// later line count as dropped; it does not end the process (SIGPIPE is blocked in the
// writer thread).
class ConsoleWriter
{
public:
    struct Options
    {
        int fd = 1;
        std::size_t maxLines = 1024;
        // At destruction the writer gets this long to write what is queued; a console
        // that takes nothing for so long loses the rest rather than hang the exit.
        std::chrono::milliseconds drainTimeout{2000};
    };

    ConsoleWriter();
    explicit ConsoleWriter(Options options);
    ~ConsoleWriter();

    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues `text` (normally one line with its line feed). False when it was dropped
    // because the queue was full. Any thread; never blocks on the output.
    bool write(std::string text);

    // Lines dropped so far (full queue or broken output). Any thread.
    std::uint64_t dropped() const;

private:
    void run();
    // Writes all of `text`, waiting for the descriptor in short polls; false when the
    // output is broken or the drain time is up.
    bool writeOut(std::string_view text);

    const Options options;
    mutable std::mutex mutex; // guards everything below but the thread
    std::condition_variable wake;
    std::deque<std::string> lines;
    std::uint64_t droppedLines = 0;
    std::uint64_t reportedDrops = 0; // dropped lines already told on the output
    bool stopping = false;
    bool broken = false;
    std::chrono::steady_clock::time_point giveUpAt{};
    std::thread thread; // last: started once the members above exist
};

} // namespace ocu
