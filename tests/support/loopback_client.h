// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' TCP client on 127.0.0.1 and their datagram sender. Every read is bounded by
// the client's read time-out; a connect may keep trying while the program under test is
// still starting to listen.
#pragma once

#include "tests/support/loopback_and_files.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ocu::testing {

class LoopbackClient
{
public:
    LoopbackClient() = default;
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // 0 on success, else the errno of connect (ECONNREFUSED when nobody listens).
    // `receiveBuffer` > 0 shrinks the socket's receive buffer first.
    int connect(int port, int receiveBuffer = 0) { return connectOnce(port, receiveBuffer); }
    // The same for a program that may still be starting: while connects are refused it
    // tries again every 50 ms for up to `patience`.
    int connectWithin(int port, std::chrono::milliseconds patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const int error = connectOnce(port, 0);
            if (error != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) {
                return error;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool connected() const { return fd >= 0; }

    // How long a read waits for bytes (5 s unless set); applies from the next read.
    void setReadTimeout(std::chrono::milliseconds timeout)
    {
        readTimeout = timeout;
        applyTimeouts();
    }

    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Exactly n bytes, or what arrived before the time-out or the end of the stream.
    std::string read(std::size_t n)
    {
        std::string result = take(std::min(n, pending.size()));
        char chunk[4096];
        while (result.size() < n) {
            const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - result.size()), 0);
            if (got <= 0) {
                break;
            }
            result.append(chunk, static_cast<std::size_t>(got));
        }
        return result;
    }

    // Up to and including the next line feed, or what arrived before the time-out.
    std::string readLine()
    {
        for (;;) {
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                return take(end + 1);
            }
            if (!receive()) {
                return take(pending.size());
            }
        }
    }

    // The complete lines (without their line feeds) that have arrived, after waiting at
    // most one read time-out for more; a partial line stays for the next call.
    std::vector<std::string> pollLines()
    {
        receive();
        std::vector<std::string> lines;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return lines;
    }
    // Bytes received after the last complete line.
    const std::string& unread() const { return pending; }

    // True when the server closed the connection (a read sees the end) within the
    // read time-out.
    bool waitForClose()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                return errno == ECONNRESET;
            }
        }
    }

    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        pending.clear();
    }

private:
    int connectOnce(int port, int receiveBuffer)
    {
        close();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return errno;
        }
        if (receiveBuffer > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        applyTimeouts();
        const sockaddr_in address = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            close();
            return error;
        }
        return 0;
    }

    void applyTimeouts()
    {
        if (fd < 0) {
            return;
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(readTimeout).count();
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(us / 1'000'000);
        timeout.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }

    // One receive into `pending`; false at the time-out or the end of the stream.
    bool receive()
    {
        char chunk[8192];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    std::string take(std::size_t n)
    {
        std::string front = pending.substr(0, n);
        pending.erase(0, n);
        return front;
    }

    int fd = -1;
    std::chrono::milliseconds readTimeout{5000};
    std::string pending; // received, not yet handed out
};

// Sends one datagram to 127.0.0.1:port; true when all of it went.
inline bool sendDatagram(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = loopback(port);
    const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    return sent == static_cast<ssize_t>(bytes.size());
}

} // namespace ocu::testing
