// SPDX-License-Identifier: GPL-3.0-or-later
// The Calibration dialog (135): a clicked fixation's minor-axis lines and statistics,
// and the object-map target it is assigned to.
#pragma once

#include "gaze/calibrator.h"
#include "gaze/gaze_engine.h"
#include "platform/ui/dialog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocu {

// The statistics text of a summary (the dialog's two text boxes): seven lines, each
// ending in "\r\n", or "Empty" when it holds no sample.
std::string sampleStatsText(const SampleStats& stats);

// The target chooser's item for object-map row `row` (0-based).
std::string targetItemText(int row, const Calibration_Parameter& calibration);

// A line clipped to the picture, in whole pixels; (x0, y0) is the upper end.
struct PictureLine
{
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
};

// The line y = slope * x + c through (centerX, centerY), clipped to a width x height
// picture by the picture's edges. None when the values give no line (nan, infinity).
// Ends far outside the picture are held to +-1e8 pixels, where nothing is drawn anyway.
std::optional<PictureLine> clipPictureLine(double centerX, double centerY, double slope, int width,
                                           int height);

// Rasterises a line into an 8-bit width x height buffer: each pixel it passes gets 32 on
// its first visit and one more on each later visit, 255 at most. Pixels outside the
// buffer are skipped without being walked.
void addPictureLine(std::vector<std::uint8_t>& pixels, int width, int height,
                    const PictureLine& line);

// Where the dialog puts its controls for a picture of imageWidth x imageHeight, given
// the template sizes of the text boxes, the combo box and the buttons (pixels).
struct CalibrationLayout
{
    platform::PixelRect picture;
    platform::PixelRect selectionText;
    platform::PixelRect target;
    platform::PixelRect targetText;
    platform::PixelRect ok;
    platform::PixelRect cancel;
    int clientWidth = 0;
    int clientHeight = 0;
};
CalibrationLayout calibrationLayout(int imageWidth, int imageHeight, int selectionTextHeight,
                                    int targetHeight, int targetTextHeight, int okWidth,
                                    int okHeight, int cancelWidth, int cancelHeight);

// The dialog that Calibrator::calibrateFixation shows. GUI thread; the owner window and
// the live settings outlive it.
class CalibrationDialogBox final : public CalibrationDialog
{
public:
    CalibrationDialogBox(platform::WindowHandle owner, const LiveSettings& live);
    // Builds the dialog anew and runs it: 1 after OK (the selection was stored through
    // Calibrator::acceptSelection), 0 after Cancel or when the selection has no picture.
    int exec(Calibrator& calibrator) override;

private:
    platform::WindowHandle ownerWindow;
    const LiveSettings& settings;
};

} // namespace ocu
