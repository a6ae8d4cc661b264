// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/network/net_test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace ocu::testing {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

void RecordingStatusSink::showStatus(NetStatusPart part, const std::string& utf8)
{
    {
        std::lock_guard lock(mutex);
        texts.emplace_back(static_cast<int>(part), utf8);
    }
    changed.notify_all();
}

int RecordingStatusSink::count(int part, const std::string& text) const
{
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(texts.begin(), texts.end(), std::make_pair(part, text)));
}

bool RecordingStatusSink::waitFor(int part, const std::string& text, int times)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, [&] {
        return std::count(texts.begin(), texts.end(), std::make_pair(part, text)) >= times;
    });
}

std::vector<std::pair<int, std::string>> RecordingStatusSink::all() const
{
    std::lock_guard lock(mutex);
    return texts;
}

LoopbackClient::~LoopbackClient()
{
    close();
}

int LoopbackClient::connect(std::uint16_t port, int receiveBuffer)
{
    close();
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return errno;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval timeout{};
    timeout.tv_sec = kWait.count();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close();
        return error;
    }
    return 0;
}

bool LoopbackClient::send(const std::string& bytes)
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

std::string LoopbackClient::read(std::size_t n)
{
    std::string result;
    char chunk[256];
    while (result.size() < n) {
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - result.size()), 0);
        if (got <= 0) {
            break; // deadline (SO_RCVTIMEO) or end of stream
        }
        result.append(chunk, static_cast<std::size_t>(got));
    }
    return result;
}

std::string LoopbackClient::readLine()
{
    std::string result;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        result.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return result;
}

bool LoopbackClient::waitForClose()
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

void LoopbackClient::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool sendDatagram(std::uint16_t port, const std::string& bytes)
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

PortHolder::PortHolder(Kind kind, std::uint16_t port, bool reuseAddress)
{
    fd = ::socket(AF_INET, kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        return;
    }
    const int on = reuseAddress ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (kind == Kind::Tcp && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        release();
        return;
    }
    boundPort = ntohs(address.sin_port);
}

PortHolder::~PortHolder()
{
    release();
}

void PortHolder::release()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace ocu::testing
