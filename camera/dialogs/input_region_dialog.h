// SPDX-License-Identifier: GPL-3.0-or-later
// The "Camera input region" dialog: the whole sensor live and scaled down, the region
// drawn on it in red, four up-down fields and the mouse (left drag moves the region,
// right drag sizes it). editInputRegion switches the camera to its full sensor for the
// dialog and afterwards writes the camera settings, with the region chosen, back.
#pragma once

#include "frame/frame_image.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_helpers.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <string>

namespace ocu {

class SpinnakerCamera;

// The dialog's state: the limits and increments of the four quantities (sensor pixels)
// and their current values, and the preview's reduction.
struct InputRegion
{
    std::int32_t widthMax = 0;
    std::int32_t widthMin = 0;
    std::int32_t widthInc = 1;
    std::int32_t width = 0;
    std::int32_t heightMax = 0;
    std::int32_t heightMin = 0;
    std::int32_t heightInc = 1;
    std::int32_t height = 0;
    std::int32_t offsetXMax = 0;
    std::int32_t offsetXMin = 0;
    std::int32_t offsetXInc = 1;
    std::int32_t offsetX = 0;
    std::int32_t offsetYMax = 0;
    std::int32_t offsetYMin = 0;
    std::int32_t offsetYInc = 1;
    std::int32_t offsetY = 0;
    std::int32_t scale = 2;
};

// Sensor pixels per preview pixel: widthMax / 1000 rounded up, at least 1 (a camera that
// reports no width still gets a usable preview).
std::int32_t inputRegionScale(std::int32_t widthMax);

// Height of the control strip above the preview, pixels.
inline constexpr int kRegionPreviewTop = 80;

// The coupling rules of the up-down fields, applied after the named value changed.
// An offset that pushes the region past the sensor shrinks the size; a size that does
// so moves the offset left (up), down to its minimum, and then shrinks the size.
void regionOffsetXChanged(InputRegion& r);
void regionOffsetYChanged(InputRegion& r);
void regionWidthChanged(InputRegion& r);
void regionHeightChanged(InputRegion& r);

// The mouse rules, with (x, y) in dialog client coordinates (the preview starts at
// kRegionPreviewTop). Left drag: the region, size kept, centred on the point.
void moveRegionTo(InputRegion& r, int x, int y);
// The region, size kept, centred on the sensor, its offsets reduced to their increments.
void centreRegion(InputRegion& r);
// Right button down: a region of the minimum size centred on the point.
void startRegionSizing(InputRegion& r, int x, int y);
// Right drag from the anchor to the current point: the region spans from the anchor
// (less half the present size) to the point. True when the drag runs right-and-down or
// left-and-up (the north-west/south-east sizing cursor), false otherwise.
bool sizeRegion(InputRegion& r, int anchorX, int anchorY, int currentX, int currentY);

// GUI thread. The camera is borrowed for the dialog's life.
class InputRegionDialog final : public platform::Dialog
{
public:
    static constexpr int kTimerId = 10001;
    static constexpr int kTimerMs = 33;

    InputRegionDialog(platform::WindowHandle owner, SpinnakerCamera& camera,
                      const InputRegion& start);
    ~InputRegionDialog() override;

    const InputRegion& region() const { return state; }
    // The preview bitmap, (widthMax / scale) x (heightMax / scale).
    const platform::Surface* preview() const { return picture.bitmap.get(); }
    // One preview tick, as the timer runs it.
    void tick();

protected:
    void onInit() override;
    void onCommand(int id, int code) override;
    void onUpDown(int id, int position, int delta) override;
    void onTimer(int id) override;
    void onMouse(const platform::MouseEvent& event) override;

private:
    // Puts the four values into their up-down controls (which keep them within their
    // ranges) and reads them back, so state and controls agree.
    void showRegion();
    // Reads the four up-down positions into the state.
    void readPositions();
    // An edit box's text, committed: its number becomes the up-down position.
    void commitEdit(int editId);
    void commitEdit(int editId, const std::string& text);
    void applyRule(int spinId);
    void setCursorShape(int shape);

    SpinnakerCamera& cam;
    InputRegion state;
    FrameImage frame;
    PictureControl picture;
    DlgControl offsetXSpin;
    DlgControl offsetYSpin;
    DlgControl widthSpin;
    DlgControl heightSpin;
    // The two points of a drag, dialog client coordinates, 16 bits as mouse messages
    // carry them.
    std::int16_t anchorX = 0;
    std::int16_t anchorY = 0;
    std::int16_t currentX = 0;
    std::int16_t currentY = 0;
    bool moving = false; // left drag
    bool sizing = false; // right drag
    bool ticking = false;
};

// Reads the region's limits from the camera's Width, Height, OffsetX and OffsetY nodes
// (errors: the camera error box with "InputRegion::Open"; the limits read so far stay),
// starts acquisition if needed, and runs the dialog on the region of camera.params.
// OK (1) stores the region in camera.params; Cancel (2) leaves camera.params alone.
// `centred`: the region offered is first centred on the sensor (centreRegion).
int openInputRegion(platform::WindowHandle owner, SpinnakerCamera& camera, bool centred = false);

// The whole set-up: nothing (0) without a camera; otherwise reads the camera settings
// into camera.params, limits the region to 480 x 320 centred on the sensor when there is
// no owner (start-up), switches the camera to its full sensor, runs the dialog and then, whatever
// it ended with, writes camera.params back to the camera and reads back what it took. Returns the
// dialog's end code.
int editInputRegion(SpinnakerCamera& camera, platform::WindowHandle owner);

} // namespace ocu
