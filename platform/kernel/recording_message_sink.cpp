// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kernel/recording_message_sink.h"

namespace ocu::testing {

// Appends each box to a list under a mutex and answers at once with platform::firstButton, so no
// user is needed. Reading copies the list under the same mutex, so a caller's copy stays unchanged
// by later boxes or by clear.
platform::MessageResult RecordingMessageSink::show(platform::WindowHandle owner,
                                                   const std::string& title,
                                                   const std::string& text,
                                                   platform::MessageButtons buttons)
{
    std::lock_guard lock(mutex);
    boxes.push_back({owner, title, text, buttons});
    return platform::firstButton(buttons);
}

std::vector<RecordingMessageSink::Shown> RecordingMessageSink::shown() const
{
    std::lock_guard lock(mutex);
    return boxes;
}

void RecordingMessageSink::clear()
{
    std::lock_guard lock(mutex);
    boxes.clear();
}

} // namespace ocu::testing
