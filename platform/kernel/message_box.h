// SPDX-License-Identifier: GPL-3.0-or-later
// The message-box interface that computation code reaches (camera, settings file and
// analog board errors) without depending on a user interface library.
#pragma once

#include <string>

namespace ocu::platform {

// An opaque window handle; null means "no owner window".
using WindowHandle = void*;

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageResult { Ok, Cancel, Yes, No };

// Shows a modal message box. Implementations: the GUI's (Qt), the headless runner's
// (prints to standard error and answers the first button) and the tests' recording sink.
// May be called from any thread.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual MessageResult show(WindowHandle owner, const std::string& title,
                               const std::string& text, MessageButtons buttons) = 0;

    // Called by a thread that owns the boxes (the GUI thread) from inside its own waits,
    // such as AppState::requestPause(): a sink that hands boxes from other threads to
    // that thread shows them here, so the other thread can finish what it is doing.
    virtual void serviceWhileWaiting() {}
};

// Prints "title: text" to standard error and answers as if the first button were pressed.
class ConsoleMessageSink final : public MessageSink
{
public:
    MessageResult show(WindowHandle owner, const std::string& title, const std::string& text,
                       MessageButtons buttons) override;
};

// The first button of a set: what a box answers when nobody can press anything.
MessageResult firstButton(MessageButtons buttons);

} // namespace ocu::platform
