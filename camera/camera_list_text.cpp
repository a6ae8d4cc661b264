// SPDX-License-Identifier: GPL-3.0-or-later
// The text of one camera in the camera list, shared by the Camera Selection dialog and
// the headless runner's --list-cameras.
#include "camera/spinnaker_camera.h"

#include "platform/kernel/text.h"

namespace ocu {

std::string cameraListText(const CameraListEntry& entry)
{
    // Padding counts characters, not UTF-8 bytes, so the columns line up in a
    // fixed-pitch font whatever the texts hold; a longer text widens its column.
    const auto padded = [](std::wstring text, std::size_t width) {
        if (text.size() < width) {
            text.append(width - text.size(), L' ');
        }
        return text;
    };
    return platform::utf8FromWide(padded(std::to_wstring(entry.index), 8) +
                                  padded(entry.serial, 12) + padded(entry.model, 40) +
                                  padded(entry.linkSpeed, 20));
}

} // namespace ocu
