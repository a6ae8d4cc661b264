// SPDX-License-Identifier: GPL-3.0-or-later
// The "Camera Parameters" dialog: frame rate, exposure compensation, exposure time, gain
// and black level, each with an Auto box, a track bar and an edit box, beside a live
// preview with the grey-level histogram. Changes go to the camera at once; Apply keeps
// them, Cancel puts back the settings in force when the dialog opened.
#pragma once

#include "camera/spinnaker_camera.h"
#include "frame/frame_image.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_helpers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ocu {

// Each bin of the 256 grey levels scaled so that the largest is 100 (bin x 100 / largest,
// truncated); all 0 for no pixels.
std::array<int, 256> histogramHeights(const std::uint8_t* pixels, std::size_t count);

// ORs the histogram into `target` with its bottom row at top + 99: bin i is column i,
// `heights[i]` pixels high, in (128, 255, 128). Columns outside the bitmap are skipped.
void drawHistogram(platform::Surface& target, const std::array<int, 256>& heights, int top);

// Height of the preview and where the histogram sits in it, pixels.
inline constexpr int kCameraPreviewHeight = 480;
inline constexpr int kHistogramTop = 380;
// Width of the control panel left of the preview, pixels.
inline constexpr int kCameraPanelWidth = 450;

// GUI thread. The camera is borrowed for the dialog's life.
class CameraParametersDialog final : public platform::Dialog
{
public:
    static constexpr int kTimerId = 10011;
    static constexpr int kTimerMs = 33;
    static constexpr int kRows = 5;
    // Row order: frame rate, exposure compensation, exposure time, gain, black level.
    enum Row { FrameRate = 0, Compensation = 1, Exposure = 2, Gain = 3, BlackLevel = 4 };

    CameraParametersDialog(platform::WindowHandle owner, SpinnakerCamera& camera);
    ~CameraParametersDialog() override;

    const CameraControlRow& row(int index) const
    {
        return rows.at(static_cast<std::size_t>(index));
    }
    const platform::Surface* preview() const { return picture.bitmap.get(); }
    int previewWidth() const { return picture.bitmapWidth; }

    // Reads the five rows from the camera and shows them (what every tick does first).
    void refreshRows();
    // One timer tick: refresh, grab, draw the frame and its histogram.
    void tick();

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onTrackbar(int id, int position) override;
    void onTimer(int id) override;

private:
    struct RowControls
    {
        DlgControl autoBox; // not attached for black level
        DlgControl bar;
        DlgControl edit;
    };

    void showRow(int index, bool enableStates);
    void enableRow(int index, bool enabled);
    // The row whose edit box has the keyboard focus, or -1.
    int focusedEditRow() const;
    void focusNext();

    SpinnakerCamera& cam;
    std::array<CameraControlRow, kRows> rows;
    std::array<RowControls, kRows> controls;
    PictureControl picture;
    FrameImage frame;
    bool ticking = false;
};

// Nothing (0) without a camera. Otherwise reads the camera settings into camera.params,
// runs the dialog, writes camera.params back when it ended with Cancel (2), and reads the
// camera settings into camera.params again. Returns the end code: 1 Apply, 2 Cancel.
int showCameraParametersDialog(SpinnakerCamera& camera, platform::WindowHandle owner);

} // namespace ocu
