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

// Lets a test thread wait for status texts reported from another thread, and keeps a loopback port
// occupied. Each text is appended to one list under the mutex, and a waiting call recounts that
// list from its beginning after every wake-up, so a text shown before the wait began still counts.
// The port is taken entirely in the constructor, and a failure at any step leaves no open
// descriptor.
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
    // With port 0 the kernel picks a free port, so getsockname reads back the one actually bound.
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
        // With -1 a second call, such as the destructor's after an explicit release, closes
        // nothing.
        fd = -1;
    }
}

} // namespace ocu::testing
