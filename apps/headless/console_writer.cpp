// SPDX-License-Identifier: GPL-3.0-or-later
#include "apps/headless/console_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace ocu {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return 0;
    }
    // C1 controls (U+0080..U+009F): some terminals act on them as on ESC sequences.
    if (code >= 0x80 && code <= 0x9F) {
        return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char c)
{
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
    out += buffer;
}

} // namespace

std::string escapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            appendEscaped(out, c); // C0 controls and DEL
            ++i;
        } else if (const std::size_t n = utf8SequenceLength(text.substr(i)); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Escape a C1 control's bytes together and every stray byte on its own.
            const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            appendEscaped(out, c);
            if (c1) {
                appendEscaped(out, static_cast<unsigned char>(text[i + 1]));
                ++i;
            }
            ++i;
        }
    }
    return out;
}

ConsoleWriter::ConsoleWriter() : ConsoleWriter(Options{}) {}

ConsoleWriter::ConsoleWriter(Options optionsIn) : options(optionsIn), thread([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        giveUpAt = std::chrono::steady_clock::now() + options.drainTimeout;
    }
    wake.notify_all();
    thread.join();
}

bool ConsoleWriter::write(std::string text)
{
    {
        std::lock_guard lock(mutex);
        if (broken || stopping || lines.size() >= options.maxLines) {
            ++droppedLines;
            return false;
        }
        lines.push_back(std::move(text));
    }
    wake.notify_one();
    return true;
}

std::uint64_t ConsoleWriter::dropped() const
{
    std::lock_guard lock(mutex);
    return droppedLines;
}

void ConsoleWriter::run()
{
    // A reader that closed its end turns the write into EPIPE here instead of a signal
    // that would end the whole tracker.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !lines.empty(); });
            if (lines.empty() || broken) {
                if (stopping) {
                    return;
                }
                continue;
            }
            if (droppedLines > reportedDrops) {
                // Formatted into a buffer: GCC 12 takes string concatenation here for an
                // overlapping copy (a false -Wrestrict at -O3).
                char note[96];
                std::snprintf(note, sizeof note,
                              "(%llu console lines dropped: the output did not keep up)\n",
                              static_cast<unsigned long long>(droppedLines - reportedDrops));
                chunk = note;
                reportedDrops = droppedLines;
            }
            // Everything queued in one go: few system calls when the reader is slow.
            while (!lines.empty()) {
                chunk += lines.front();
                lines.pop_front();
            }
        }
        if (!writeOut(chunk)) {
            std::lock_guard lock(mutex);
            broken = true;
            droppedLines += lines.size();
            lines.clear();
        }
    }
}

bool ConsoleWriter::writeOut(std::string_view text)
{
    while (!text.empty()) {
        {
            std::lock_guard lock(mutex);
            if (stopping && std::chrono::steady_clock::now() >= giveUpAt) {
                return false;
            }
        }
        pollfd ready{options.fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            return false;
        }
        if (polled <= 0) {
            continue;
        }
        if ((ready.revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
        // At most one pipe buffer's worth: a pipe that reports room takes it whole, so
        // the write does not block for long.
        const std::size_t piece = std::min<std::size_t>(text.size(), PIPE_BUF);
        const ssize_t written = ::write(options.fd, text.data(), piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace ocu
