// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration dialog.
#include "gaze/dialogs/calibration_dialog.h"

#include "platform/kernel/numbers.h"
#include "platform/ui/dialog_helpers.h"
#include "resources/operator_dialogs.h"
#include "resources/resources.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <boost/format.hpp>

#include <QDialog>

namespace ocu {

namespace {

using namespace res;

// Dividing an angle in degrees by this gives the radians that tan expects; multiplying turns the
// radians of acos back into degrees.
constexpr double kDegreesPerRadian = platform::kDegPerRad;
// Ends of a clipped line are held within this many pixels, so that truncation to an
// integer is defined and the walk arithmetic cannot overflow.
constexpr double kFarOut = 1.0e8;
// A picture larger than this (from a corrupt sample) is not drawn.
constexpr double kLargestPicture = 8192.0;

// The value must be finite: clamp passes NaN through, and casting NaN to an integer is undefined,
// so callers test for that first. The limit also fits an int, which lets callers narrow the result
// further.
std::int64_t truncated(double v)
{
    return static_cast<std::int64_t>(std::clamp(v, -kFarOut, kFarOut));
}

const RunningStat& channel(const SampleStats& stats, int c)
{
    return stats.channels[static_cast<std::size_t>(c)];
}

// The mean minor-axis angle and its spread: channel 9 (atan of the minor slope), or,
// when that spreads more than channel 8, the major-axis angle turned by 90 degrees.
std::pair<double, double> minorAxisAngle(const SampleStats& stats)
{
    const RunningStat& minor = channel(stats, SampleStats::MinorAngle);
    const RunningStat& major = channel(stats, SampleStats::MajorAngle);
    // Near a vertical axis the angle flips between almost +90 and almost -90, which inflates the
    // spread. The two axes are perpendicular, so the other one is then near horizontal and steady.
    // The result is not folded: a major mean of 60 gives 150.
    if (minor.sd > major.sd) {
        return {major.mean + 90.0, major.sd};
    }
    return {minor.mean, minor.sd};
}

// GUI thread; lives for one run of the dialog.
class CalibrationWindow final : public platform::Dialog
{
public:
    CalibrationWindow(platform::WindowHandle owner, Calibrator& calibrator,
                      const LiveSettings& live)
        : platform::Dialog(*findDialogTemplate(IDD_CALIBRATION), owner), cal(calibrator),
          settings(live)
    {
    }

protected:
    void onInit() override
    {
        // A failed build closes the dialog with 0, the same result as Cancel, so nothing is
        // stored.
        if (!build()) {
            end(0);
        }
    }

    void onCommand(int id, int code) override
    {
        if (id == IDC_CALIB_TARGET && code == platform::notify::ComboSelectionChange) {
            const int index = comboSelection(target);
            // The combo index is the target row itself. The choice goes straight into the
            // calibrator, because acceptSelection stores into row currentPoint, and cancelling
            // afterwards does not put the earlier row back.
            if (index >= 0 && index < Calibrator::kTargets) {
                cal.currentPoint = index;
                setText(targetText,
                        sampleStatsText(cal.pointStats[static_cast<std::size_t>(index)]));
            }
            return;
        }
        if (code != platform::notify::ButtonClicked) {
            return;
        }
        if (id == IDOK) {
            // Enter on the focused cancel button presses that button.
            if (platform::focusedControl(handle()) == cancel.control) {
                end(0);
                return;
            }
            // Runs before the dialog ends, while currentPoint still names the row picked here.
            // Afterwards currentPoint is the next empty row, which the next dialog preselects.
            cal.acceptSelection();
            end(1);
        } else if (id == IDCANCEL) {
            end(0);
        }
    }

private:
    bool build()
    {
        const SampleStats& stats = cal.selectionStats;
        const double w = channel(stats, SampleStats::ImageWidth).max;
        const double h = channel(stats, SampleStats::ImageHeight).max;
        // Written as a negated conjunction so that NaN fails too. A selection whose maxima are
        // still 0 is also turned away, before any buffer is sized from these numbers.
        if (!(w >= 1.0 && h >= 1.0 && w <= kLargestPicture && h <= kLargestPicture)) {
            return false;
        }
        const int width = static_cast<int>(w);
        const int height = static_cast<int>(h);
        const platform::WindowHandle self = handle();
        if (!attachPicture(picture, self, IDC_CALIB_PICTURE, width, height) ||
            !attachControl(selectionText, self, IDC_CALIB_SELECTION_TEXT) ||
            !attachCombo(target, self, IDC_CALIB_TARGET) ||
            !attachControl(targetText, self, IDC_CALIB_TARGET_TEXT) ||
            !attachControl(ok, self, IDOK) || !attachControl(cancel, self, IDCANCEL)) {
            return false;
        }
        drawPicture(width, height);

        setText(selectionText, sampleStatsText(stats));
        // One copy serves the whole list, so every row's text comes from the same calibration.
        const Calibration_Parameter calibration = settings.calibration();
        // Items must be added in row order, since the selection handler uses the combo index as
        // the row number.
        for (int k = 0; k < Calibrator::kTargets; ++k) {
            addComboItem(target, targetItemText(k, calibration));
        }
        selectComboIndex(target, cal.currentPoint);
        if (cal.currentPoint >= 0 && cal.currentPoint < Calibrator::kTargets) {
            setText(targetText,
                    sampleStatsText(cal.pointStats[static_cast<std::size_t>(cal.currentPoint)]));
        }

        const CalibrationLayout l =
            calibrationLayout(width, height, selectionText.height, target.height, targetText.height,
                              ok.width, ok.height, cancel.width, cancel.height);
        place(picture, l.picture);
        place(selectionText, l.selectionText);
        place(target, l.target);
        place(targetText, l.targetText);
        place(ok, l.ok);
        place(cancel, l.cancel);
        // The dialog keeps its position; its client area fits the controls.
        widget()->setFixedSize(l.clientWidth, l.clientHeight);
        return true;
    }

    // Moves the control and writes the rectangle back, so the stored geometry keeps matching the
    // control on screen.
    static void place(DlgControl& c, const platform::PixelRect& r)
    {
        platform::moveControl(c.control, r.x, r.y, r.width, r.height);
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
    }

    // Works in layers: the sample lines accumulate in the grey buffer, that buffer is drawn as the
    // image, and the grey cross and the red mean line go on top. Drawing the image later would
    // cover both.
    void drawPicture(int width, int height)
    {
        for (const HistoryEntry& s : cal.selection) {
            // One line per sample, through the pupil centre along the minor axis. Pixels crossed
            // by many samples end up brighter.
            if (const auto line = clipPictureLine(s.pupil.centerX, s.pupil.centerY,
                                                  s.pupil.minorSlope, width, height)) {
                addPictureLine(picture.pixels, width, height, *line);
            }
        }
        drawGreyImage(picture, picture.pixels.data(), width, height, 8);

        // Taken from the live settings, not from the calibrator's working copies. A radius of zero
        // means no cross is drawn.
        const pc_param pc = settings.imgProc().pc;
        if (pc.radius != 0.0 && std::isfinite(pc.ox) && std::isfinite(pc.oy)) {
            // Adding 0.5 before truncating rounds a non-negative coordinate to the nearest pixel:
            // 99.6 becomes 100.1 and then 100.
            const auto cx = static_cast<int>(truncated(pc.ox + 0.5));
            const auto cy = static_cast<int>(truncated(pc.oy + 0.5));
            const platform::Colour grey = platform::rgb(128, 128, 128);
            drawLine(picture, 0, cy, width, cy, grey, 1);
            drawLine(picture, cx, 0, cx, height, grey, 1);
        }

        const SampleStats& stats = cal.selectionStats;
        const double angle = minorAxisAngle(stats).first;
        // A level major axis means a vertical minor axis, whose tangent is unusable; the large
        // finite slope stands for it and keeps the intercept finite. Elsewhere the unfolded angle
        // does no harm, because tan repeats every 180 degrees: 150 and -30 give the same slope.
        const double slope = channel(stats, SampleStats::MajorSlope).mean == 0.0
                                 ? 100000.0
                                 : std::tan(angle / kDegreesPerRadian);
        if (const auto line =
                clipPictureLine(channel(stats, SampleStats::PupilX).mean,
                                channel(stats, SampleStats::PupilY).mean, slope, width, height)) {
            drawLine(picture, static_cast<int>(line->x0), static_cast<int>(line->y0),
                     static_cast<int>(line->x1), static_cast<int>(line->y1),
                     platform::rgb(255, 0, 0), 2);
        }
    }

    Calibrator& cal;
    const LiveSettings& settings;
    PictureControl picture;
    DlgControl selectionText;
    DlgControl target;
    DlgControl targetText;
    DlgControl ok;
    DlgControl cancel;
};

} // namespace

std::string sampleStatsText(const SampleStats& stats)
{
    if (stats.empty()) {
        return "Empty";
    }
    const auto mean = [&stats](int c) { return channel(stats, c).mean; };
    const auto sd = [&stats](int c) { return channel(stats, c).sd; };
    auto [angle, angleSd] = minorAxisAngle(stats);
    // Folds the angle into -90 to 90 for display. A major mean of 60 arrives as 150 and is shown
    // as -30, the same line direction.
    if (angle > 90.0) {
        angle -= 180.0;
    } else if (angle < -90.0) {
        angle += 180.0;
    }
    using boost::format;
    std::string text;
    text += (format("pupil center mean \t\t: (%5.1f,%5.1f) pixel [sd %5.1f,%5.1f] \r") %
             mean(SampleStats::PupilX) % mean(SampleStats::PupilY) % sd(SampleStats::PupilX) %
             sd(SampleStats::PupilY))
                .str();
    text += "\n";
    text += (format("reflecton center mean \t: (%5.1f,%5.1f) pixel [sd %5.1f,%5.1f] \r") % // sic
             mean(SampleStats::ReflectionX) % mean(SampleStats::ReflectionY) %
             sd(SampleStats::ReflectionX) % sd(SampleStats::ReflectionY))
                .str();
    text += "\n";
    text += (format("pupil minor axis slope\t:  %5.1f deg [sd %5.1f]\r") % angle % angleSd).str();
    text += "\n";
    text += (format("minor axis(s)\t\t:  %5.1f pixel [sd %5.1f]\r") % mean(SampleStats::MinorAxis) %
             sd(SampleStats::MinorAxis))
                .str();
    text += "\n";
    text += (format("major axis(l)\t\t:  %5.1f pixel [sd %5.1f]\r") % mean(SampleStats::MajorAxis) %
             sd(SampleStats::MajorAxis))
                .str();
    text += "\n";
    text += (format("acos(s/l).mean\t\t:  %5.2f deg [sd %5.2f]\r") % mean(SampleStats::TiltAngle) %
             sd(SampleStats::TiltAngle))
                .str();
    text += "\n";
    // The angle of the mean axes, as opposed to the mean of the per-sample angles in the line
    // above. With a major axis of 60 and minor axes of 60 and 30, the samples give 0 and 60
    // degrees, mean 30, while 45/60 gives 41.41.
    text += (format("acos(s.mean/l.mean)\t:  %5.2f deg \r") %
             (std::acos(mean(SampleStats::MinorAxis) / mean(SampleStats::MajorAxis)) *
              kDegreesPerRadian))
                .str();
    text += "\n";
    return text;
}

std::string targetItemText(int row, const Calibration_Parameter& calibration)
{
    // The map is flat, with kMapValues numbers per row; offsets 3 and 4 hold the horizontal and
    // vertical viewing angles. Rows count from 0 but are labelled from 1, so row 2 reads "No.3".
    const std::size_t first = static_cast<std::size_t>(row) * Calibration_Parameter::kMapValues;
    return (boost::format("No.%d :") % (row + 1)).str() +
           (boost::format(" Gaze point viewing angle (h,v)=[%5.1f,%5.1f] deg") %
            calibration.map[first + 3] % calibration.map[first + 4])
               .str();
}

// Treats the line as y = g x + c, starts with its points at x = 0 and x = width, and moves an end
// that leaves the height to the edge it crosses. Centre (100,80), slope 0.5 in a 200 by 100
// picture: c is 30, the right end would be y = 130, so it becomes (140,100). A line that misses
// the picture still returns ends, which lie outside it.
std::optional<PictureLine> clipPictureLine(double centerX, double centerY, double slope, int width,
                                           int height)
{
    const double g = slope;
    const double c = centerY - g * centerX;
    if (!std::isfinite(g) || !std::isfinite(c)) {
        return std::nullopt;
    }
    const double w = width;
    const double h = height;
    double sx = 0.0;
    double sy = c;
    double ex = w;
    double ey = w * g + c;
    if (g < 0.0) {
        // A falling line that starts beyond the bottom edge enters there: with g = -1, c = 150 and
        // height 100, the start moves to (50,100).
        if (!(c >= 0.0 && c < h)) {
            sx = (h - c) / g;
            sy = h;
        }
        if (ey < 0.0) {
            ex = -c / g;
            ey = 0.0;
        }
    } else if (g > 0.0) {
        if (!(c >= 0.0 && c < h)) {
            sx = -c / g;
            sy = 0.0;
        }
        if (ey > h) {
            ex = (h - c) / g;
            ey = h;
        }
    } else {
        ey = c;
    }
    // Puts the end with the smaller y first, so a falling line comes back with its ends exchanged.
    if (ey < sy) {
        std::swap(sx, ex);
        std::swap(sy, ey);
    }
    // Dividing by a tiny slope can overflow to infinity even though slope and intercept were
    // finite.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ex) || !std::isfinite(ey)) {
        return std::nullopt;
    }
    return PictureLine{truncated(sx), truncated(sy), truncated(ex), truncated(ey)};
}

void addPictureLine(std::vector<std::uint8_t>& pixels, int width, int height,
                    const PictureLine& line)
{
    if (width < 1 || height < 1 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    // Walking along the longer span means the other coordinate changes by at most one per pixel,
    // so the line has no gaps.
    const bool alongX = std::llabs(line.x1 - line.x0) >= std::llabs(line.y1 - line.y0);
    // Walk from the end with the smaller coordinate along the longer span.
    std::int64_t major0 = alongX ? line.x0 : line.y0;
    std::int64_t major1 = alongX ? line.x1 : line.y1;
    std::int64_t minor0 = alongX ? line.y0 : line.x0;
    std::int64_t minor1 = alongX ? line.y1 : line.x1;
    if (major1 < major0) {
        std::swap(major0, major1);
        std::swap(minor0, minor1);
    }
    const std::int64_t majorSpan = major1 - major0;
    const std::int64_t minorSpan = std::llabs(minor1 - minor0);
    const std::int64_t step = minor1 >= minor0 ? 1 : -1;
    const std::int64_t majorExtent = alongX ? width : height;
    const std::int64_t minorExtent = alongX ? height : width;
    // Pixel i (0 at the start) lies at major0 + i. The error term starts at minorSpan
    // before pixel 1, grows by 2 minorSpan per pixel and drops by 2 majorSpan on each
    // minor step, so the steps taken up to pixel i are
    // floor((2i - 1) minorSpan / (2 majorSpan)): the walk can begin where the buffer
    // begins instead of wherever the clipped end lies.
    const std::int64_t first = std::max<std::int64_t>(0, -major0);
    // The far end pixel itself is left out. For a line of zero length this is at most -1, so the
    // loop never runs and the division by majorSpan is never reached with zero.
    const std::int64_t last = std::min(majorSpan - 1, majorExtent - 1 - major0);
    for (std::int64_t i = first; i <= last; ++i) {
        // For a line from (0,0) to (4,2), pixels 1, 2 and 3 give 2/8, 6/8 and 10/8, so y runs 0,
        // 0, 0, 1. Pixel 0 is taken apart because its numerator would be negative.
        const std::int64_t steps = i == 0 ? 0 : ((2 * i - 1) * minorSpan) / (2 * majorSpan);
        const std::int64_t minor = minor0 + step * steps;
        // Skips instead of stopping, since a line that starts outside may enter the picture
        // further along.
        if (minor < 0 || minor >= minorExtent) {
            continue;
        }
        const std::int64_t major = major0 + i;
        const std::int64_t x = alongX ? major : minor;
        const std::int64_t y = alongX ? minor : major;
        std::uint8_t& p = pixels[static_cast<std::size_t>(y * width + x)];
        // The first line makes a black pixel visible at 32, and each further one adds 1; the 224th
        // reaches 255, where it stays instead of wrapping to 0.
        p = p == 0 ? 32 : static_cast<std::uint8_t>(std::min(255, p + 1));
    }
}

// Stacks the controls downwards with a margin of 10, each position derived from the one above, so
// the order of these statements matters.
CalibrationLayout calibrationLayout(int imageWidth, int imageHeight, int selectionTextHeight,
                                    int targetHeight, int targetTextHeight, int okWidth,
                                    int okHeight, int cancelWidth, int cancelHeight)
{
    CalibrationLayout l;
    const int content = std::max(imageWidth, 340);
    // A picture narrower than the 340 minimum is centred in the 360 wide client area: width 300
    // starts at x = 30. From 340 on it starts at the margin.
    l.picture = {imageWidth > 339 ? 10 : (360 - imageWidth) / 2, 10, imageWidth, imageHeight};
    l.selectionText = {10, l.picture.y + imageHeight + 3, content, selectionTextHeight};
    l.target = {10, l.selectionText.y + selectionTextHeight + 10, content, targetHeight};
    l.targetText = {10, l.target.y + targetHeight + 3, content, targetTextHeight};
    const int buttonsY = l.targetText.y + targetTextHeight + 10;
    // Aligned to the right edge of the content: with content 340 and a button 80 wide, x is 270
    // and the button ends at 350.
    l.ok = {10 + content - okWidth, buttonsY, okWidth, okHeight};
    l.cancel = {10, buttonsY, cancelWidth, cancelHeight};
    l.clientWidth = content + 20;
    l.clientHeight = buttonsY + std::max(okHeight, cancelHeight) + 10;
    return l;
}

CalibrationDialogBox::CalibrationDialogBox(platform::WindowHandle owner, const LiveSettings& live)
    : ownerWindow(owner), settings(live)
{
}

// Each call builds a fresh window, which fills itself from the calibrator's selection in onInit.
// The result is 1 only after OK has run acceptSelection; Cancel and a failed build both give 0.
int CalibrationDialogBox::exec(Calibrator& calibrator)
{
    CalibrationWindow dialog(ownerWindow, calibrator, settings);
    return dialog.run();
}

} // namespace ocu
