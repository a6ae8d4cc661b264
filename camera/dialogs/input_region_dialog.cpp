// SPDX-License-Identifier: GPL-3.0-or-later
// The camera input region dialog.
#include "camera/dialogs/input_region_dialog.h"

#include "camera/spinnaker_camera.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/ui/dialog_helpers.h"
#include "resources/resources.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <QCursor>
#include <QDialog>

namespace ocu {

namespace {

// A preview tick waits this long for a frame; a camera that has stopped delivering
// leaves the last picture and the dialog stays responsive.
constexpr std::int64_t kPreviewWaitMs = 100;

// Subtracts the remainder of the division by the increment (none for increments below 1).
std::int32_t reduceTo(std::int32_t value, std::int32_t increment)
{
    return increment > 0 ? value - value % increment : value;
}

// Reduced to the increment, raised to the minimum, lowered to the maximum.
std::int32_t fitOffset(std::int32_t value, std::int32_t increment, std::int32_t minimum,
                       std::int32_t maximum)
{
    return std::min(std::max(reduceTo(value, increment), minimum), maximum);
}

std::int32_t clampToInt32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// One axis of the region, as references into the state, so the rules are written once.
struct Axis
{
    std::int32_t& sizeMax;
    std::int32_t& sizeMin;
    std::int32_t& sizeInc;
    std::int32_t& size;
    std::int32_t& offsetMax;
    std::int32_t& offsetMin;
    std::int32_t& offsetInc;
    std::int32_t& offset;
};

Axis xAxis(InputRegion& r)
{
    return {r.widthMax,   r.widthMin,   r.widthInc,   r.width,
            r.offsetXMax, r.offsetXMin, r.offsetXInc, r.offsetX};
}

Axis yAxis(InputRegion& r)
{
    return {r.heightMax,  r.heightMin,  r.heightInc,  r.height,
            r.offsetYMax, r.offsetYMin, r.offsetYInc, r.offsetY};
}

void offsetChanged(Axis a)
{
    if (a.size + a.offset > a.sizeMax) {
        a.size = a.sizeMax - a.offset;
    }
}

void sizeChanged(Axis a)
{
    if (a.size + a.offset > a.sizeMax) {
        if (a.sizeMax - a.size > a.offsetMin) {
            a.offset = a.sizeMax - a.size;
        } else {
            a.offset = a.offsetMin;
            a.size = a.sizeMax - a.offsetMin;
        }
    }
}

// Left drag: centre the region on the sensor coordinate, size kept.
void moveAxis(Axis a, std::int32_t sensor)
{
    const std::int32_t candidate =
        fitOffset(sensor - a.size / 2, a.offsetInc, a.offsetMin, a.offsetMax);
    a.offset = a.size + candidate < a.sizeMax ? candidate : a.sizeMax - a.size;
}

// Right button down: the minimum size centred on the sensor coordinate.
void startSizingAxis(Axis a, std::int32_t sensor)
{
    a.offset = fitOffset(sensor - a.sizeMin / 2, a.offsetInc, a.offsetMin, a.offsetMax);
    a.size = std::min(a.sizeMin + a.offset, a.sizeMax) - a.offset;
}

// Right drag: from the anchor (less half the present size) to the current point, or
// from the current point to the anchor (plus half the present size).
void sizeAxis(Axis a, std::int32_t anchor, std::int32_t current)
{
    std::int32_t low = 0;
    std::int32_t high = 0;
    if (anchor < current) {
        low = anchor - a.size / 2;
        high = current;
    } else {
        low = current;
        high = anchor + a.size / 2;
    }
    a.offset = fitOffset(low, a.offsetInc, a.offsetMin, a.offsetMax);
    a.size = reduceTo(high - a.offset, a.sizeInc);
    if (a.offset + a.size > a.sizeMax) {
        a.size = a.sizeMax - a.offset;
    }
}

std::int32_t sensorX(const InputRegion& r, int x)
{
    return clampToInt32(static_cast<std::int64_t>(x) * r.scale);
}

std::int32_t sensorY(const InputRegion& r, int y)
{
    return clampToInt32(static_cast<std::int64_t>(y - kRegionPreviewTop) * r.scale);
}

// The spin control of an edit box (each edit's up-down follows it in the template).
int spinOfEdit(int editId)
{
    switch (editId) {
    case res::IDC_REGION_OFFSET_X:
        return res::IDC_REGION_OFFSET_X_SPIN;
    case res::IDC_REGION_OFFSET_Y:
        return res::IDC_REGION_OFFSET_Y_SPIN;
    case res::IDC_REGION_WIDTH:
        return res::IDC_REGION_WIDTH_SPIN;
    case res::IDC_REGION_HEIGHT:
        return res::IDC_REGION_HEIGHT_SPIN;
    default:
        return -1;
    }
}

enum CursorShape { kArrow, kMove, kSizeNwSe, kSizeNeSw };

} // namespace

std::int32_t inputRegionScale(std::int32_t widthMax)
{
    if (widthMax <= 0) {
        return 1;
    }
    return std::max<std::int32_t>(1, (widthMax + 999) / 1000);
}

void regionOffsetXChanged(InputRegion& r)
{
    offsetChanged(xAxis(r));
}

void regionOffsetYChanged(InputRegion& r)
{
    offsetChanged(yAxis(r));
}

void regionWidthChanged(InputRegion& r)
{
    sizeChanged(xAxis(r));
}

void regionHeightChanged(InputRegion& r)
{
    sizeChanged(yAxis(r));
}

void moveRegionTo(InputRegion& r, int x, int y)
{
    moveAxis(xAxis(r), sensorX(r, x));
    moveAxis(yAxis(r), sensorY(r, y));
}

void centreRegion(InputRegion& r)
{
    moveAxis(xAxis(r), r.widthMax / 2);
    moveAxis(yAxis(r), r.heightMax / 2);
}

void startRegionSizing(InputRegion& r, int x, int y)
{
    startSizingAxis(xAxis(r), sensorX(r, x));
    startSizingAxis(yAxis(r), sensorY(r, y));
}

bool sizeRegion(InputRegion& r, int anchorX, int anchorY, int currentX, int currentY)
{
    sizeAxis(xAxis(r), sensorX(r, anchorX), sensorX(r, currentX));
    sizeAxis(yAxis(r), sensorY(r, anchorY), sensorY(r, currentY));
    const bool right = anchorX < currentX;
    const bool down = anchorY < currentY;
    return right == down;
}

InputRegionDialog::InputRegionDialog(platform::WindowHandle owner, SpinnakerCamera& camera,
                                     const InputRegion& start)
    : platform::Dialog(*findDialogTemplate(res::IDD_INPUT_REGION), owner), cam(camera), state(start)
{
}

InputRegionDialog::~InputRegionDialog() = default;

void InputRegionDialog::onInit()
{
    const int previewWidth = std::max(1, state.widthMax / state.scale);
    const int previewHeight = std::max(1, state.heightMax / state.scale);
    // The client area follows the sensor; where the window goes is the window system's
    // business (a top above the screen is pulled down by it).
    widget()->setFixedSize(previewWidth, previewHeight + kRegionPreviewTop);

    attachPicture(picture, handle(), res::IDC_REGION_PREVIEW, previewWidth, previewHeight);
    platform::moveControl(picture.control, 0, kRegionPreviewTop, previewWidth, previewHeight);
    picture.x = 0;
    picture.y = kRegionPreviewTop;
    picture.bitmap->fill(platform::rgb(255, 255, 255));

    attachControl(offsetXSpin, handle(), res::IDC_REGION_OFFSET_X_SPIN);
    attachControl(offsetYSpin, handle(), res::IDC_REGION_OFFSET_Y_SPIN);
    attachControl(widthSpin, handle(), res::IDC_REGION_WIDTH_SPIN);
    attachControl(heightSpin, handle(), res::IDC_REGION_HEIGHT_SPIN);
    platform::setUpDownRange(offsetXSpin.control, state.offsetXMin, state.offsetXMax);
    platform::setUpDownRange(offsetYSpin.control, state.offsetYMin, state.offsetYMax);
    platform::setUpDownRange(widthSpin.control, state.widthMin, state.widthMax);
    platform::setUpDownRange(heightSpin.control, state.heightMin, state.heightMax);
    showRegion();

    setTimer(kTimerId, kTimerMs);
}

void InputRegionDialog::showRegion()
{
    platform::setUpDownPosition(offsetXSpin.control, state.offsetX);
    platform::setUpDownPosition(offsetYSpin.control, state.offsetY);
    platform::setUpDownPosition(widthSpin.control, state.width);
    platform::setUpDownPosition(heightSpin.control, state.height);
    readPositions();
}

void InputRegionDialog::readPositions()
{
    state.offsetX = platform::upDownPosition(offsetXSpin.control);
    state.offsetY = platform::upDownPosition(offsetYSpin.control);
    state.width = platform::upDownPosition(widthSpin.control);
    state.height = platform::upDownPosition(heightSpin.control);
}

void InputRegionDialog::applyRule(int spinId)
{
    readPositions();
    switch (spinId) {
    case res::IDC_REGION_OFFSET_X_SPIN:
        regionOffsetXChanged(state);
        break;
    case res::IDC_REGION_OFFSET_Y_SPIN:
        regionOffsetYChanged(state);
        break;
    case res::IDC_REGION_WIDTH_SPIN:
        regionWidthChanged(state);
        break;
    case res::IDC_REGION_HEIGHT_SPIN:
        regionHeightChanged(state);
        break;
    default:
        return;
    }
    showRegion();
}

void InputRegionDialog::onUpDown(int id, int position, int delta)
{
    // One press moves by the quantity's increment (the control itself steps by one).
    std::int32_t increment = 1;
    if (id == res::IDC_REGION_OFFSET_X_SPIN) {
        increment = state.offsetXInc;
    } else if (id == res::IDC_REGION_OFFSET_Y_SPIN) {
        increment = state.offsetYInc;
    } else if (id == res::IDC_REGION_WIDTH_SPIN) {
        increment = state.widthInc;
    } else if (id == res::IDC_REGION_HEIGHT_SPIN) {
        increment = state.heightInc;
    } else {
        return;
    }
    const std::int64_t before = static_cast<std::int64_t>(position) - delta;
    const std::int64_t wanted = before + static_cast<std::int64_t>(delta) * std::max(1, increment);
    platform::setUpDownPosition(platform::dialogItem(handle(), id), clampToInt32(wanted));
    applyRule(id);
}

void InputRegionDialog::commitEdit(int editId)
{
    commitEdit(editId, platform::controlText(platform::dialogItem(handle(), editId)));
}

void InputRegionDialog::commitEdit(int editId, const std::string& text)
{
    const int spinId = spinOfEdit(editId);
    if (spinId < 0) {
        return;
    }
    platform::WindowHandle spin = platform::dialogItem(handle(), spinId);
    const double typed = parseEditNumber(text);
    // A typed number is reduced to the quantity's increment, as the mouse rules reduce
    // theirs, so the field never shows a value the camera would not take.
    std::int32_t increment = 1;
    switch (spinId) {
    case res::IDC_REGION_OFFSET_X_SPIN:
        increment = state.offsetXInc;
        break;
    case res::IDC_REGION_OFFSET_Y_SPIN:
        increment = state.offsetYInc;
        break;
    case res::IDC_REGION_WIDTH_SPIN:
        increment = state.widthInc;
        break;
    default:
        increment = state.heightInc;
        break;
    }
    const std::int64_t whole = reduceTo(
        clampToInt32(static_cast<std::int64_t>(std::clamp(typed, -2147483648.0, 2147483647.0))),
        increment);
    if (whole != platform::upDownPosition(spin)) {
        platform::setUpDownPosition(spin, clampToInt32(whole));
        applyRule(spinId);
    } else {
        // Show the position again: the text may have held more than the number.
        platform::setUpDownPosition(spin, static_cast<int>(whole));
    }
}

void InputRegionDialog::onCommand(int id, int code)
{
    switch (id) {
    case res::IDC_REGION_OFFSET_X:
    case res::IDC_REGION_OFFSET_Y:
    case res::IDC_REGION_WIDTH:
    case res::IDC_REGION_HEIGHT:
        // A number typed into a field counts once the field is left, as a spin would.
        if (code == platform::notify::EditKillFocus) {
            commitEdit(id);
        }
        break;
    case res::IDOK: {
        // Enter in a field presses OK before the field is left: take its number first.
        // All texts are read before any is committed, since a commit rewrites the
        // other fields.
        constexpr std::array<int, 4> edits{res::IDC_REGION_OFFSET_X, res::IDC_REGION_OFFSET_Y,
                                           res::IDC_REGION_WIDTH, res::IDC_REGION_HEIGHT};
        std::array<std::string, 4> texts;
        for (std::size_t i = 0; i < edits.size(); ++i) {
            texts[i] = platform::controlText(platform::dialogItem(handle(), edits[i]));
        }
        for (std::size_t i = 0; i < edits.size(); ++i) {
            commitEdit(edits[i], texts[i]);
        }
        readPositions();
        cam.params.w = state.width;
        cam.params.h = state.height;
        cam.params.OffsetX = state.offsetX;
        cam.params.OffsetY = state.offsetY;
        killTimer(kTimerId);
        end(1);
        break;
    }
    case res::IDCANCEL:
        killTimer(kTimerId);
        end(2);
        break;
    default:
        break;
    }
}

void InputRegionDialog::onTimer(int id)
{
    if (id == kTimerId) {
        tick();
    }
}

void InputRegionDialog::tick()
{
    // A grab error opens a box with its own event loop, in which this timer fires again.
    if (ticking || !picture.bitmap) {
        return;
    }
    ticking = true;
    if (cam.grabFrameWithin(frame, "", kPreviewWaitMs) == SpinnakerCamera::GrabResult::Grabbed) {
        drawGreyImage(picture, frame.pixels.get(), frame.width, frame.height, frame.bitsPerPixel);
    }
    const int scale = std::max(1, state.scale);
    const int x0 = platform::upDownPosition(offsetXSpin.control) / scale;
    const int y0 = platform::upDownPosition(offsetYSpin.control) / scale;
    const int wd = platform::upDownPosition(widthSpin.control) / scale;
    const int ht = platform::upDownPosition(heightSpin.control) / scale;
    const platform::Pen red{platform::rgb(255, 0, 0), 1, platform::PenStyle::Solid};
    picture.bitmap->paint([&](platform::Canvas& c) { c.rectangle(x0, y0, x0 + wd, y0 + ht, red); });
    drawDottedLine(picture, x0 + wd / 2, y0, x0 + wd / 2, y0 + ht);
    drawDottedLine(picture, x0, y0 + ht / 2, x0 + wd, y0 + ht / 2);
    platform::invalidateControl(picture.control);
    ticking = false;
}

void InputRegionDialog::setCursorShape(int shape)
{
    Qt::CursorShape qt = Qt::ArrowCursor;
    switch (shape) {
    case kMove:
        qt = Qt::SizeAllCursor;
        break;
    case kSizeNwSe:
        qt = Qt::SizeFDiagCursor;
        break;
    case kSizeNeSw:
        qt = Qt::SizeBDiagCursor;
        break;
    default:
        break;
    }
    widget()->setCursor(QCursor(qt));
}

void InputRegionDialog::onMouse(const platform::MouseEvent& e)
{
    const auto point16 = [](int v) {
        return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
    };
    switch (e.action) {
    case platform::MouseAction::LeftDown:
        if (sizing) {
            return;
        }
        moving = true;
        setCursorShape(kMove);
        readPositions();
        moveRegionTo(state, e.x, e.y);
        showRegion();
        break;
    case platform::MouseAction::Move:
        if (moving) {
            readPositions();
            moveRegionTo(state, e.x, e.y);
            showRegion();
        } else if (sizing) {
            currentX = point16(e.x);
            currentY = point16(e.y);
            readPositions();
            const bool nwse = sizeRegion(state, anchorX, anchorY, currentX, currentY);
            setCursorShape(nwse ? kSizeNwSe : kSizeNeSw);
            showRegion();
        }
        break;
    case platform::MouseAction::LeftUp:
        if (moving) {
            moving = false;
            setCursorShape(kArrow);
        }
        break;
    case platform::MouseAction::RightDown:
        if (moving || e.x <= 0 || e.y <= kRegionPreviewTop) {
            return;
        }
        anchorX = currentX = point16(e.x);
        anchorY = currentY = point16(e.y);
        sizing = true;
        setCursorShape(kSizeNwSe);
        widget()->grabMouse();
        readPositions();
        startRegionSizing(state, e.x, e.y);
        showRegion();
        break;
    case platform::MouseAction::RightUp:
        if (sizing) {
            sizing = false;
            setCursorShape(kArrow);
            widget()->releaseMouse();
        }
        break;
    default:
        break;
    }
}

int openInputRegion(platform::WindowHandle owner, SpinnakerCamera& camera, bool centred)
{
    if (!camera.isStreaming()) {
        camera.startAcquisition();
    }
    InputRegion r;
    if (auto device = camera.device()) {
        try {
            platform::NodeMap& map = device->nodeMap();
            const auto limits = [&map](const char* name, std::int32_t& maximum,
                                       std::int32_t& minimum, std::int32_t& increment,
                                       bool readMaximum) {
                auto* node = platform::nodeAs<platform::IntegerNode>(map, name);
                if (node == nullptr) {
                    return;
                }
                if (readMaximum) {
                    maximum = clampToInt32(node->maximum());
                }
                minimum = clampToInt32(node->minimum());
                increment = clampToInt32(node->increment());
            };
            limits("Width", r.widthMax, r.widthMin, r.widthInc, true);
            limits("Height", r.heightMax, r.heightMin, r.heightInc, true);
            limits("OffsetX", r.offsetXMax, r.offsetXMin, r.offsetXInc, false);
            limits("OffsetY", r.offsetYMax, r.offsetYMin, r.offsetYInc, false);
        } catch (const platform::CameraSdkError& e) {
            camera.reportSdkError(e, "InputRegion::Open");
        }
    }
    r.offsetXMax = r.widthMax - r.widthMin;
    r.offsetYMax = r.heightMax - r.heightMin;
    r.width = camera.params.w;
    r.height = camera.params.h;
    r.offsetX = camera.params.OffsetX;
    r.offsetY = camera.params.OffsetY;
    r.scale = inputRegionScale(r.widthMax);
    if (centred) {
        centreRegion(r);
    }

    InputRegionDialog dialog(owner, camera, r);
    return dialog.run();
}

int editInputRegion(SpinnakerCamera& camera, platform::WindowHandle owner)
{
    if (!camera.hasCamera()) {
        return 0;
    }
    camera.readParameters(camera.params);
    if (owner == nullptr) {
        camera.params.w = std::min(camera.params.w, 480);
        camera.params.h = std::min(camera.params.h, 320);
    }
    // A camera without WidthMax / HeightMax reports 0, which no Width takes: its region
    // then stays as it is for the dialog.
    camera.applyParameters(fullSensorParameters(camera.params, camera.maxWidth(),
                                                camera.maxHeight(), kRegionPreviewRecipe));
    // At start-up the offered region sits in the middle of the sensor, where an eye in
    // front of the camera usually is, not in its top-left corner.
    const int code = openInputRegion(owner, camera, owner == nullptr);
    camera.applyParameters(camera.params);
    // Read back what the camera took: w and h are the image size everywhere, and a size
    // the camera rounded to its increment must not be kept as asked.
    camera.readParameters(camera.params);
    return code;
}

} // namespace ocu
