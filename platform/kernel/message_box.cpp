// SPDX-License-Identifier: GPL-3.0-or-later
// Console message sink for programs without windows.
#include "platform/kernel/message_box.h"

#include <cstdio>
#include <mutex>

namespace ocu::platform {

MessageResult firstButton(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel:
        return MessageResult::Yes;
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        break;
    }
    return MessageResult::Ok;
}

MessageResult ConsoleMessageSink::show(WindowHandle, const std::string& title,
                                       const std::string& text, MessageButtons buttons)
{
    // Boxes may come from the capture, I/O and main threads at once; keep lines whole.
    static std::mutex printMutex;
    std::lock_guard lock(printMutex);
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), body.c_str());
    std::fflush(stderr);
    return firstButton(buttons);
}

} // namespace ocu::platform
