// SPDX-License-Identifier: GPL-3.0-or-later
// A message sink for tests: records every box and answers with a preset button.
#pragma once

#include "platform/kernel/message_box.h"

#include <mutex>
#include <string>
#include <vector>

namespace ocu::testing {

class RecordingMessageSink final : public platform::MessageSink
{
public:
    struct Shown
    {
        platform::WindowHandle owner = nullptr;
        std::string title;
        std::string text;
        platform::MessageButtons buttons = platform::MessageButtons::Ok;
    };

    platform::MessageResult show(platform::WindowHandle owner, const std::string& title,
                                 const std::string& text,
                                 platform::MessageButtons buttons) override;

    // A copy of what was shown so far, in order; safe while other threads show boxes.
    std::vector<Shown> shown() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<Shown> boxes;
};

} // namespace ocu::testing
