// SPDX-License-Identifier: GPL-3.0-or-later
// The camera parameters dialog.
#include "camera/dialogs/camera_parameters_dialog.h"

#include "resources/resources.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QWidget>

namespace ocu {

namespace {

// A preview tick waits this long for a frame; a camera that has stopped delivering
// leaves the last picture and the dialog stays responsive.
constexpr std::int64_t kPreviewWaitMs = 100;

// The fixed description of one row: which camera nodes it drives, which controls show it, and how
// its track bar starts out.
struct RowTemplate
{
    const char* autoNode;
    const char* valueNode;
    int autoId; // -1: the row has no Auto box
    int barId;
    int editId;
    // Only a starting range: showRow replaces it with the limits read from the camera.
    int barMaximum;
    int tickFrequency;
    int pageSize;
};

// Entries stand in the order of CameraParametersDialog::Row, because one index is used for this
// table, rows and controls alike. Reordering one without the others would tie a control to the
// wrong node.
constexpr std::array<RowTemplate, CameraParametersDialog::kRows> kRowTemplates{{
    {"AcquisitionFrameRateAuto", "AcquisitionFrameRate", res::IDC_FRAME_RATE_AUTO,
     res::IDC_FRAME_RATE_BAR, res::IDC_FRAME_RATE_EDIT, 100, 100, 1},
    {"pgrExposureCompensationAuto", "pgrExposureCompensation", res::IDC_COMPENSATION_AUTO,
     res::IDC_COMPENSATION_BAR, res::IDC_COMPENSATION_EDIT, 10, 1, 1},
    {"ExposureAuto", "ExposureTime", res::IDC_EXPOSURE_AUTO, res::IDC_EXPOSURE_BAR,
     res::IDC_EXPOSURE_EDIT, 100, 100, 1},
    {"GainAuto", "Gain", res::IDC_GAIN_AUTO, res::IDC_GAIN_BAR, res::IDC_GAIN_EDIT, 100, 10, 1},
    {"None", "BlackLevel", -1, res::IDC_BLACK_LEVEL_BAR, res::IDC_BLACK_LEVEL_EDIT, 10, 1, 2},
}};

// A track bar position: truncated toward zero, within the int range (a camera may report
// a float range far beyond it), 0 for NaN.
int trackbarValue(double v)
{
    // std::clamp passes NaN through, and converting NaN to int is undefined, so it is caught
    // first.
    if (std::isnan(v)) {
        return 0;
    }
    // Both limits are exact as doubles, so the cast stays in range: -3.7 gives -3 and 1e12 gives
    // 2147483647.
    return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

QWidget* asWidget(platform::WindowHandle h)
{
    return static_cast<QWidget*>(h);
}

} // namespace

std::array<int, 256> histogramHeights(const std::uint8_t* pixels, std::size_t count)
{
    // 64-bit counts keep the multiplication by 100 below from overflowing on large images.
    std::array<std::int64_t, 256> bins{};
    if (pixels != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            ++bins[pixels[i]];
        }
    }
    const std::int64_t largest = *std::max_element(bins.begin(), bins.end());
    std::array<int, 256> heights{};
    if (largest > 0) {
        for (std::size_t i = 0; i < bins.size(); ++i) {
            // With a largest bin of 400, a bin of 200 becomes 50 and a bin of 3 becomes 0, so bins
            // under 1 % of the largest disappear.
            heights[i] = static_cast<int>(bins[i] * 100 / largest);
        }
    }
    return heights;
}

void drawHistogram(platform::Surface& target, const std::array<int, 256>& heights, int top)
{
    QImage& image = target.image();
    constexpr QRgb kColour = 0x0080FF80; // red 128, green 255, blue 128
    const int columns = std::min(256, image.width());
    for (int x = 0; x < columns; ++x) {
        const int h = std::clamp(heights[static_cast<std::size_t>(x)], 0, 100);
        // Rows run downward, so a bar starts at its top edge: with top 380 and height 30 it fills
        // rows 450 to 479.
        for (int y = top + 100 - h; y < top + 100; ++y) {
            if (y >= 0 && y < image.height()) {
                // OR only sets bits, so the picture still shows through in red and blue: grey
                // 0x404040 becomes 0xC0FFC0.
                image.setPixel(x, y, image.pixel(x, y) | kColour);
            }
        }
    }
}

CameraParametersDialog::CameraParametersDialog(platform::WindowHandle owner,
                                               SpinnakerCamera& camera)
    : platform::Dialog(*findDialogTemplate(res::IDD_CAMERA_PARAMETERS), owner), cam(camera)
{
    // The node names must be in place before onInit, whose refreshRows hands these rows to the
    // camera.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].autoNode = kRowTemplates[i].autoNode;
        rows[i].valueNode = kRowTemplates[i].valueNode;
    }
}

CameraParametersDialog::~CameraParametersDialog() = default;

void CameraParametersDialog::onInit()
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowTemplate& t = kRowTemplates[i];
        // Black level has no Auto box, so its autoBox stays unattached; refreshRows therefore
        // shows that row without touching the enable states.
        if (t.autoId >= 0) {
            attachControl(controls[i].autoBox, handle(), t.autoId);
        }
        attachTrackbar(controls[i].bar, handle(), t.barId, 0, t.barMaximum, 0, t.tickFrequency,
                       t.pageSize);
        attachControl(controls[i].edit, handle(), t.editId);
    }

    // The preview keeps the image's aspect at 480 pixels high.
    const int h = cam.params.h;
    // The product is formed in 64 bits before dividing. A 1440 x 1080 image gives 640 pixels, as
    // does the 4:3 fallback used when the height is not positive.
    const int previewWidth =
        h > 0 ? static_cast<int>(static_cast<std::int64_t>(cam.params.w) * kCameraPreviewHeight / h)
              : kCameraPreviewHeight * 4 / 3;
    // A zero width or a very narrow image would otherwise truncate to an empty preview.
    const int pw = std::max(1, previewWidth);
    widget()->setFixedSize(pw + kCameraPanelWidth, kCameraPreviewHeight);
    attachPicture(picture, handle(), res::IDC_CAMERA_PREVIEW, pw, kCameraPreviewHeight);
    platform::moveControl(picture.control, kCameraPanelWidth, 0, pw, kCameraPreviewHeight);
    picture.x = kCameraPanelWidth;
    picture.bitmap->fill(platform::rgb(0, 0, 0));

    cam.startAcquisition();
    // Show the camera's values at once rather than after the first tick.
    refreshRows();
    // Started last, so that the first tick finds the controls attached, the preview bitmap made
    // and acquisition started.
    setTimer(kTimerId, kTimerMs);
}

void CameraParametersDialog::enableRow(int index, bool enabled)
{
    RowControls& c = controls[static_cast<std::size_t>(index)];
    platform::enableControl(c.autoBox.control, enabled);
    platform::enableControl(c.bar.control, enabled);
    platform::enableControl(c.edit.control, enabled);
}

// Copies a row into its controls. With enableStates, the track bar and edit box can be used only
// while Auto is off; without it, the check mark and enable states are left alone.
void CameraParametersDialog::showRow(int index, bool enableStates)
{
    const CameraControlRow& r = rows[static_cast<std::size_t>(index)];
    RowControls& c = controls[static_cast<std::size_t>(index)];
    if (enableStates) {
        setCheck(c.autoBox, r.isAuto);
        platform::enableControl(c.bar.control, !r.isAuto);
        platform::enableControl(c.edit.control, !r.isAuto);
    }
    platform::setTrackbarRange(c.bar.control, trackbarValue(r.minimum), trackbarValue(r.maximum));
    platform::setTrackbarPosition(c.bar.control, trackbarValue(r.value));
    // The box being typed in is skipped, or the tick every 33 ms would overwrite the unfinished
    // number.
    if (focusedEditRow() != index) {
        setEditNumber(c.edit, "%6.2f", r.value);
    }
}

// The frame rate is read before the exposure, since the exposure limit is worked out from it.
void CameraParametersDialog::refreshRows()
{
    cam.readControlRow(rows[FrameRate]);
    showRow(FrameRate, true);

    if (cam.readControlRow(rows[Compensation])) {
        platform::enableControl(controls[Compensation].autoBox.control, true);
        showRow(Compensation, true);
    } else {
        // A row that cannot be read is disabled whole, Auto box included; a later successful read
        // enables it again.
        enableRow(Compensation, false);
    }

    // The exposure cannot outlast the frame period.
    cam.readControlRow(rows[Exposure]);
    CameraControlRow& exposure = rows[Exposure];
    // In microseconds: 250 frames per second gives 4000, so a 5000 exposure is shown as 4000. The
    // cap changes only the row held here; nothing is written to the camera at this point.
    const double periodUs = 1.0 / rows[FrameRate].value * 1000.0 * 1000.0;
    if (periodUs < exposure.value) {
        exposure.value = periodUs;
    }
    if (periodUs < exposure.maximum) {
        exposure.maximum = periodUs;
    }
    showRow(Exposure, true);

    cam.readControlRow(rows[Gain]);
    showRow(Gain, true);

    cam.readControlRow(rows[BlackLevel]);
    showRow(BlackLevel, false);
}

int CameraParametersDialog::focusedEditRow() const
{
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* edit = asWidget(controls[i].edit.control);
        if (edit != nullptr && edit->hasFocus()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CameraParametersDialog::focusNext()
{
    // Leaving the edit box commits it (its kill-focus notification).
    QWidget* from = QApplication::focusWidget();
    if (from == nullptr) {
        return;
    }
    // Qt's focus chain is a ring, so the walk ends on returning to the start. It accepts only
    // enabled, visible widgets of this dialog that can be reached with Tab.
    for (QWidget* w = from->nextInFocusChain(); w != nullptr && w != from;
         w = w->nextInFocusChain()) {
        if (w->window() == widget() && w->isEnabled() && w->isVisible() &&
            (w->focusPolicy() & Qt::TabFocus) != 0) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // With no other widget to go to, dropping the focus still makes the edit box lose it, which
    // commits the number.
    from->clearFocus();
}

void CameraParametersDialog::onCommand(int id, int code)
{
    if (id == res::IDOK) {
        // While a number is being edited, OK only commits it by moving the focus on; the dialog
        // closes on an OK given with no edit box focused.
        if (focusedEditRow() >= 0) {
            focusNext();
        } else {
            killTimer(kTimerId);
            end(1);
        }
        return;
    }
    if (id == res::IDCANCEL) {
        const int editing = focusedEditRow();
        if (editing >= 0) {
            // The row's value goes back into the box before the focus moves, because losing the
            // focus commits whatever text is there.
            setEditNumber(controls[static_cast<std::size_t>(editing)].edit, "%6.2f",
                          rows[static_cast<std::size_t>(editing)].value);
            focusNext();
        } else {
            killTimer(kTimerId);
            // Code 2 makes showCameraParametersDialog put the earlier settings back.
            end(2);
        }
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CameraControlRow& r = rows[i];
        if (id == kRowTemplates[i].autoId && code == platform::notify::ButtonClicked) {
            r.isAuto = isChecked(controls[i].autoBox);
            cam.writeControlRow(r);
            // Reading back at once shows what the camera now holds, and updates the enable states
            // after an Auto change.
            refreshRows();
            return;
        }
        if (id == kRowTemplates[i].editId && code == platform::notify::EditKillFocus) {
            // A number beyond single precision reads as the largest one of its sign,
            // which the camera then clamps to the node's range.
            r.value = editNumber(controls[i].edit);
            cam.writeControlRow(r);
            refreshRows();
            return;
        }
    }
}

void CameraParametersDialog::onTrackbar(int id, int position)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (id == kRowTemplates[i].barId) {
            // Positions are whole numbers, so fractions can be entered only in the edit box. The
            // other controls follow at the next tick's refreshRows.
            rows[i].value = position;
            cam.writeControlRow(rows[i]);
            return;
        }
    }
}

void CameraParametersDialog::onTimer(int id)
{
    if (id == kTimerId) {
        tick();
    }
}

void CameraParametersDialog::tick()
{
    // A grab error opens a box with its own event loop, in which this timer fires again.
    if (ticking) {
        return;
    }
    ticking = true;
    refreshRows();
    // When no frame is grabbed, the bitmap is left untouched and keeps the last picture.
    if (picture.bitmap &&
        cam.grabFrameWithin(frame, "", kPreviewWaitMs) == SpinnakerCamera::GrabResult::Grabbed) {
        // Negative sizes are raised to 0 before the cast, which would otherwise turn them into
        // huge counts.
        const std::size_t count = frame.pixels
                                      ? static_cast<std::size_t>(std::max(0, frame.width)) *
                                            static_cast<std::size_t>(std::max(0, frame.height))
                                      : 0;
        const std::array<int, 256> heights = histogramHeights(frame.pixels.get(), count);
        drawGreyImage(picture, frame.pixels.get(), frame.width, frame.height, frame.bitsPerPixel);
        // Drawn after the frame, since it is ORed into the picture already in the bitmap.
        drawHistogram(*picture.bitmap, heights, kHistogramTop);
        platform::invalidateControl(picture.control);
    }
    ticking = false;
}

int showCameraParametersDialog(SpinnakerCamera& camera, platform::WindowHandle owner)
{
    if (!camera.hasCamera()) {
        return 0;
    }
    // Taken before the dialog opens: this is the copy that Cancel writes back.
    camera.readParameters(camera.params);
    int code = 0;
    {
        // The inner scope destroys the dialog before any settings are restored.
        CameraParametersDialog dialog(owner, camera);
        code = dialog.run();
    }
    if (code == 2) {
        camera.applyParameters(camera.params);
    }
    // Read again after either ending, so that params reflects the camera rather than the copy
    // taken at the start.
    camera.readParameters(camera.params);
    return code;
}

} // namespace ocu
