// SPDX-License-Identifier: GPL-3.0-or-later
// The Camera Selection dialog shown at start-up: one fixed-pitch row per attached camera.
#pragma once

#include "camera/spinnaker_camera.h"
#include "platform/ui/dialog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ocu {

// Opens the camera at a list index; true on success.
using OpenCamera = std::function<bool(int index)>;

// GUI thread. The rows and the open callback are borrowed for the dialog's life.
class CameraSelectionDialog final : public platform::Dialog
{
public:
    CameraSelectionDialog(platform::WindowHandle owner, const std::vector<CameraListEntry>& rows,
                          OpenCamera open);

protected:
    void onInit() override;
    void onCommand(int id, int code) override;

private:
    const std::vector<CameraListEntry>& entries;
    OpenCamera openCamera;
    int selected = 0;
};

// Runs the dialog modally. OK opens the selected camera and returns 1 whether or not
// the camera opened; Cancel (or Escape, or the close button) returns 0.
int runCameraSelection(platform::WindowHandle owner, const std::vector<CameraListEntry>& rows,
                       const OpenCamera& open);

} // namespace ocu
