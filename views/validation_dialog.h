// SPDX-License-Identifier: GPL-3.0-or-later
// The Validation dialog: a finished validation's targets and figures, its grade, and a
// picture of the targets with each fixation's mean and precision ellipse; OK keeps the
// validation, Cancel discards it.
#pragma once

#include "platform/kernel/message_box.h"
#include "quality/validation.h"

#include <cstdint>
#include <vector>

class QImage;

namespace ocu {

// The picture's geometry: targets as open squares, each fixation's mean as a cross and
// its precision (BCEA) ellipse around it, on a square field that holds every target and
// mean with a margin; h to the right, v upwards. Offsets of a few tenths of a degree
// between targets 15 degrees apart would be lost in the squares, so the offsets are drawn
// magnified (by 1, 2, 5, 10, 20 or 50: the largest that keeps the biggest within a quarter
// of the nearest targets' distance), the ellipses at least as much (the largest keeping
// the biggest within an eighth of it), and the picture says by how much.
struct ValidationPicture
{
    int size = 320;                    // pixels, square
    double low = -1.0;                 // degrees (or pixels) at the left and bottom edge
    double high = 1.0;                 // at the right and top edge
    double magnification = 1.0;        // of the offsets
    double ellipseMagnification = 1.0; // of the precision ellipses, never less

    explicit ValidationPicture(const quality::ValidationResult& result, int pixels = 320);
    // Picture position of an angle (h, v).
    double toX(double h) const;
    double toY(double v) const;
    // Where a fixation's mean is drawn: its target plus the magnified offset (h, v).
    double shownMeanH(const quality::TargetResult& t) const;
    double shownMeanV(const quality::TargetResult& t) const;
    // Draws the picture.
    QImage draw(const quality::ValidationResult& result) const;
};

// Shows the dialog modally; true for OK. The text rows: one per target (its angle, the
// mean offset and error, RMS-S2S, STD, data loss and grade), then the mean and worst error
// and the overall grade. GUI thread.
bool showValidationDialog(platform::WindowHandle owner, const quality::ValidationResult& result);

// The dialog's per-target lines and its summary line, as shown.
std::vector<std::string> validationRowTexts(const quality::ValidationResult& result);
std::string validationSummaryText(const quality::ValidationResult& result);

} // namespace ocu
