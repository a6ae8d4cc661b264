// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/validation_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ocu {
namespace {

// The same suffix serves the table headers and the summary line. A unit other than Pixels reads as
// degrees.
const char* unitText(quality::Unit unit)
{
    return unit == quality::Unit::Pixels ? "pixel" : "deg";
}

std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    // All three doubles are passed whatever the pattern uses, and snprintf ignores the surplus. A
    // pattern may therefore hold up to three floating-point conversions, but no %d or %s. Text
    // beyond 127 characters is cut off.
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

QColor gradeColour(quality::Grade g)
{
    switch (g) {
    case quality::Grade::Good:
        return QColor(0, 150, 0);
    case quality::Grade::Fair:
        return QColor(200, 140, 0);
    case quality::Grade::Poor:
        return QColor(200, 0, 0);
    }
    // Reached only by a value outside the three enumerators, which is coloured like Poor.
    return QColor(200, 0, 0);
}

// The largest of 1, 2, 5, 10, 20, 50 that is at most `limit` (1 when none is).
double roundFactor(double limit)
{
    double chosen = 1.0;
    // The factors must stay in ascending order: the loop has no break, so the last one that fits
    // wins. A limit of 12.5 gives 10, and 0.4 gives 1.
    for (double m : {2.0, 5.0, 10.0, 20.0, 50.0}) {
        if (m <= limit) {
            chosen = m;
        }
    }
    return chosen;
}

// The magnifications: the offsets' keeps the biggest offset within a quarter of the nearest
// two targets' distance (the field's side when the targets do not differ); the ellipses',
// never less, keeps the biggest ellipse within an eighth of it, since a fixation's scatter
// is mostly far smaller than its offset and would hide under the cross.
std::pair<double, double> magnifications(const quality::ValidationResult& result)
{
    double offsetExtent = 0.0;
    double ellipseExtent = 0.0;
    double spacing = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < result.targets.size(); ++i) {
        const quality::TargetResult& t = result.targets[i];
        // Both coordinates go into one range, because the field is square and uses one scale for h
        // and v.
        lo = any ? std::min({lo, t.targetX, t.targetY}) : std::min(t.targetX, t.targetY);
        hi = any ? std::max({hi, t.targetX, t.targetY}) : std::max(t.targetX, t.targetY);
        any = true;
        if (t.taken) {
            // The running extent has to be the first argument: std::max returns its first argument
            // when the second is nan, so a nan figure leaves the extent as it was.
            offsetExtent = std::max(
                offsetExtent, std::hypot(t.figures.meanX - t.targetX, t.figures.meanY - t.targetY));
            ellipseExtent = std::max(ellipseExtent, t.figures.precision.ellipseMajor);
        }
        // Compares each pair of targets once. Targets without a fixation count here too, since
        // their squares are drawn as well.
        for (std::size_t j = 0; j < i; ++j) {
            const quality::TargetResult& u = result.targets[j];
            const double d = std::hypot(t.targetX - u.targetX, t.targetY - u.targetY);
            // A spacing of 0 means that no pair has been found yet. Targets at the same place are
            // skipped, as their zero distance would leave no room for any offset.
            if (d > 0.0 && (spacing == 0.0 || d < spacing)) {
                spacing = d;
            }
        }
    }
    // Reached with no target, a single one, or only coinciding ones. If the range is 0 as well,
    // both factors below become 1.
    if (spacing == 0.0) {
        spacing = hi - lo;
    }
    // A limit that is not a finite positive number (no offset, nan figures) gives 1.
    const auto factor = [](double room, double extent) {
        const double limit = room / extent;
        return extent > 0.0 && std::isfinite(limit) ? roundFactor(limit) : 1.0;
    };
    // With targets 15 apart and a biggest offset of 0.3, the room is 3.75 and the limit 12.5, so
    // offsets are drawn x10.
    const double offsets = spacing > 0.0 ? factor(0.25 * spacing, offsetExtent) : 1.0;
    // With the same spacing the room is 1.875. A biggest ellipse of 0.05 gives a limit of 37.5 and
    // so x20. One of 0.5 would give only x2 and is raised to the offsets' x10, where the eighth no
    // longer holds.
    const double ellipses =
        std::max(offsets, spacing > 0.0 ? factor(0.125 * spacing, ellipseExtent) : 1.0);
    return {offsets, ellipses};
}

} // namespace

ValidationPicture::ValidationPicture(const quality::ValidationResult& result, int pixels)
    : size(pixels)
{
    // Must come before the field is measured: shownMeanH() and shownMeanV() below read the
    // magnification.
    std::tie(magnification, ellipseMagnification) = magnifications(result);
    // The field holds every target and every fixation mean as drawn, with a margin of a
    // fifth of its span (at least a degree) so that the ellipses fit too.
    double lo = 0.0;
    double hi = 0.0;
    bool any = false;
    auto widen = [&](double v) {
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    };
    for (const quality::TargetResult& t : result.targets) {
        widen(t.targetX);
        widen(t.targetY);
        if (t.taken) {
            widen(shownMeanH(t));
            widen(shownMeanV(t));
        }
    }
    // Targets from -10 to 10 whose drawn means stay inside give a margin of 4 and a field from -14
    // to 14. Without targets the field is -1 to 1. The minimum margin keeps high above low, which
    // toX() and toY() need for their division.
    const double margin = std::max(1.0, 0.2 * (hi - lo));
    low = lo - margin;
    high = hi + margin;
}

double ValidationPicture::toX(double h) const
{
    return (h - low) / (high - low) * size;
}

double ValidationPicture::toY(double v) const
{
    // Subtracted from size because picture rows count downwards. In a field from -14 to 14 at 320
    // pixels, v = 7 lies 240 pixels above the bottom edge, at y = 80.
    return size - (v - low) / (high - low) * size;
}

double ValidationPicture::shownMeanH(const quality::TargetResult& t) const
{
    // Only the distance from the target is scaled, not the position: a mean at 15.3 for a target
    // at 15 is drawn at 18 with x10. The constructor sizes the field with the same function, so
    // the drawn means stay inside it.
    return t.targetX + magnification * (t.figures.meanX - t.targetX);
}

double ValidationPicture::shownMeanV(const quality::TargetResult& t) const
{
    return t.targetY + magnification * (t.figures.meanY - t.targetY);
}

QImage ValidationPicture::draw(const quality::ValidationResult& result) const
{
    QImage image(size, size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn.
    image.fill(QColor(255, 255, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The axes through 0 when the field holds it.
    p.setPen(QPen(QColor(210, 210, 210), 1));
    // One test serves both axes, because h and v share the same range.
    if (low < 0.0 && high > 0.0) {
        p.drawLine(QPointF(toX(0.0), 0), QPointF(toX(0.0), size));
        p.drawLine(QPointF(0, toY(0.0)), QPointF(size, toY(0.0)));
    }
    // Pixels per unit of the magnified ellipses.
    const double scale = ellipseMagnification * size / (high - low);
    for (const quality::TargetResult& t : result.targets) {
        const QPointF target(toX(t.targetX), toY(t.targetY));
        p.setPen(QPen(QColor(0, 0, 0), 1));
        p.setBrush(Qt::NoBrush);
        // The square's size is fixed in pixels and does not follow the field's scale.
        p.drawRect(QRectF(target.x() - 5, target.y() - 5, 10, 10));
        // A target without a fixation shows only its square; its figures are not read.
        if (!t.taken) {
            continue;
        }
        const QColor colour = gradeColour(t.grade);
        const QPointF mean(toX(shownMeanH(t)), toY(shownMeanV(t)));
        const quality::Precision& pr = t.figures.precision;
        p.setPen(QPen(colour, 1));
        // The shift and turn apply to the ellipse alone. The cross and the dotted line below are
        // given in picture coordinates and would land elsewhere without the restore.
        p.save();
        p.translate(mean);
        // The picture's y runs down: an angle towards +v turns the other way.
        p.rotate(-pr.ellipseAngle * 180.0 / 3.14159265358979323846);
        // The two axes are used as radii, each at least one pixel so that a tiny ellipse stays
        // visible. With x20 on a field 28 wide at 320 pixels, a major axis of 0.05 is drawn about
        // 11 pixels long.
        p.drawEllipse(QPointF(0, 0), std::max(1.0, pr.ellipseMajor * scale),
                      std::max(1.0, pr.ellipseMinor * scale));
        p.restore();
        p.setPen(QPen(colour, 2));
        p.drawLine(mean + QPointF(-6, 0), mean + QPointF(6, 0));
        p.drawLine(mean + QPointF(0, -6), mean + QPointF(0, 6));
        p.setPen(QPen(colour, 1, Qt::DotLine));
        p.drawLine(target, mean);
    }
    // The ellipses' factor is never below the offsets', so this test covers both. With both at 1
    // the picture is to scale and needs no note.
    if (ellipseMagnification > 1.0) {
        p.setPen(QPen(QColor(0, 0, 0), 1));
        const std::string text =
            magnification == ellipseMagnification
                ? format("offsets and ellipses x%.0f", magnification)
                : format("offsets x%.0f, ellipses x%.0f", magnification, ellipseMagnification);
        p.drawText(QPointF(4, size - 6), QString::fromStdString(text));
    }
    return image;
}

// Each row holds eight fields separated by tabs, in the order of the dialog's column headers. A
// change to the fields must be made in both branches here and in the dialog's table.
std::vector<std::string> validationRowTexts(const quality::ValidationResult& result)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < result.targets.size(); ++i) {
        const quality::TargetResult& t = result.targets[i];
        // Appended piece by piece: GCC 12 mistakes chains of temporaries for overlaps.
        std::string row = std::to_string(i + 1);
        row += '\t';
        row += format("(%.1f, %.1f)", t.targetX, t.targetY);
        if (!t.taken) {
            // The text takes the Error column, and the five tabs leave the next four columns empty
            // so that the grade still falls in the eighth.
            row += "\tno fixation\t\t\t\t\tPOOR";
        } else {
            for (const std::string& cell :
                 {format("%.2f", t.accuracy.offset),
                  format("(%+.2f, %+.2f)", t.accuracy.offsetX, t.accuracy.offsetY),
                  format("%.3f", t.figures.precision.rmsS2S),
                  format("%.3f", t.figures.precision.std),
                  format("%.1f %%", 100.0 * t.figures.dataLoss),
                  std::string(quality::gradeName(t.grade))}) {
                row += '\t';
                row += cell;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::string validationSummaryText(const quality::ValidationResult& result)
{
    std::string text = format("Mean error %.2f, worst %.2f ", result.meanError, result.worstError);
    text += unitText(result.unit);
    text += ": ";
    text += quality::gradeName(result.grade);
    if (result.missing > 0) {
        text += " (";
        text += std::to_string(result.missing);
        text += " target(s) without fixation)";
    }
    if (result.unit == quality::Unit::Pixels) {
        text += "; nothing is calibrated, so the figures are in pixels";
    }
    return text;
}

bool showValidationDialog(platform::WindowHandle owner, const quality::ValidationResult& result)
{
    // The handle is taken as a QWidget pointer, and static_cast does not check this at run time.
    // The dialog lives on the stack and deletes the child widgets created below when the function
    // returns.
    QDialog dialog(static_cast<QWidget*>(owner));
    dialog.setWindowTitle("Validation");
    dialog.setObjectName("Validation");
    auto* layout = new QVBoxLayout(&dialog);

    auto* table = new QTableWidget(static_cast<int>(result.targets.size()), 8, &dialog);
    table->setObjectName("ValidationTargets");
    const std::string unit = unitText(result.unit);
    table->setHorizontalHeaderLabels({"Target", QString::fromStdString("Angle [" + unit + "]"),
                                      QString::fromStdString("Error [" + unit + "]"),
                                      "Mean offset (h, v)", "RMS-S2S", "STD", "Data loss",
                                      "Grade"});
    const std::vector<std::string> rows = validationRowTexts(result);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // split() keeps empty parts by default, so the blank fields of a target without fixation
        // hold their columns.
        const QStringList cells =
            QString::fromStdString(rows[static_cast<std::size_t>(r)]).split('\t');
        for (int c = 0; c < cells.size() && c < 8; ++c) {
            // The table takes ownership of the item.
            table->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
    }
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Has to follow the filling of the cells, since the widths are measured from their contents.
    table->resizeColumnsToContents();
    table->setMinimumWidth(620);
    // Every target row in view (nine fit), not a few rows and a scroll bar.
    const int shownRows = std::min(table->rowCount(), 12);
    int rowsHeight = 0;
    for (int r = 0; r < shownRows; ++r) {
        rowsHeight += table->rowHeight(r);
    }
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() + rowsHeight +
                            2 * table->frameWidth() + 2);
    layout->addWidget(table);

    auto* summary = new QLabel(QString::fromStdString(validationSummaryText(result)), &dialog);
    summary->setObjectName("ValidationSummary");
    QFont bold = summary->font();
    bold.setBold(true);
    summary->setFont(bold);
    layout->addWidget(summary);

    const ValidationPicture picture(result);
    auto* image = new QLabel(&dialog);
    image->setObjectName("ValidationPicture");
    image->setPixmap(QPixmap::fromImage(picture.draw(result)));
    image->setToolTip("Targets (squares), fixation means (crosses) and their precision "
                      "ellipses (68 %)");
    layout->addWidget(image, 0, Qt::AlignHCenter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // exec() blocks until one of the slots connected above ends the dialog. Closing the window or
    // pressing Escape also counts as rejected and returns false.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace ocu
