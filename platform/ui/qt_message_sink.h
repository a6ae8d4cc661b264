// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes of the GUI program, safe from any thread.
#pragma once

#include "platform/kernel/message_box.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace ocu::platform {

// Created and destroyed on the GUI thread, after the application object exists.
//
// A box asked for on the GUI thread is shown at once. A box asked for on another
// thread is queued to the GUI thread; the asking thread waits for the answer holding
// no lock. The GUI thread shows queued boxes from its event loop, and any of its own
// waits that call servicePending() keep a waiting thread moving, so a GUI thread
// that waits for the capture thread (which waits for its box) cannot deadlock.
// After close() every box, queued or new, answers its first button and is printed to
// standard error instead.
class QtMessageSink final : public MessageSink
{
public:
    QtMessageSink();
    ~QtMessageSink() override;
    QtMessageSink(const QtMessageSink&) = delete;
    QtMessageSink& operator=(const QtMessageSink&) = delete;

    MessageResult show(WindowHandle owner, const std::string& title, const std::string& text,
                       MessageButtons buttons) override;

    // GUI thread: shows the boxes other threads are waiting for. Returns how many.
    int servicePending();
    void serviceWhileWaiting() override { servicePending(); }

    // Stops showing boxes (at shutdown). Any thread.
    void close();

    // Number of boxes other threads are waiting for. Any thread.
    int pendingCount() const;

private:
    struct Request;
    MessageResult showHere(WindowHandle owner, const std::string& title, const std::string& text,
                           MessageButtons buttons);

    std::thread::id guiThread;
    std::unique_ptr<QObject> context; // queued calls die with it
    mutable std::mutex mutex;
    std::condition_variable answered;
    std::deque<Request*> queue; // guarded by mutex; entries live on the waiters' stacks
    bool closed = false;        // guarded by mutex
};

} // namespace ocu::platform
