// SPDX-License-Identifier: GPL-3.0-or-later
// Canvas and Surface over QPainter and QImage.
#include "platform/ui/canvas.h"

#include <cstring>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

namespace ocu::platform {

namespace {

// Passes lines, shapes, text and bitmaps on to a QPainter, converting the program's colours and
// pens to Qt's at each call. A Canvas only refers to its painter, which must outlive it. A Surface
// owns a QImage; its paint template keeps a Painting, and so an active QPainter, on that image
// while the callback draws, and ends it afterwards.
QColor toQColor(Colour c)
{
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

QPen toQPen(const Pen& pen)
{
    QPen p(toQColor(pen.colour));
    // A QPen of width 0 is cosmetic and ignores the painter's scaling, so 1 is the least passed
    // on.
    p.setWidth(pen.width < 1 ? 1 : pen.width);
    switch (pen.style) {
    case PenStyle::Solid:
        p.setStyle(Qt::SolidLine);
        break;
    case PenStyle::Dot:
        p.setStyle(Qt::DotLine);
        break;
    case PenStyle::Dash:
        p.setStyle(Qt::DashLine);
        break;
    }
    // QPen's default square cap would lengthen each line by half the pen width at both ends.
    p.setCapStyle(Qt::FlatCap);
    return p;
}

} // namespace

Palette greyPalette()
{
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        p[static_cast<std::size_t>(i)] = rgb(i, i, i);
    }
    return p;
}

QImage indexedImage(const std::uint8_t* pixels, int width, int height, int stride,
                    const Palette& palette)
{
    // Unusable input gives a null image. A stride below the width is refused because each row
    // copies width bytes.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) {
        return {};
    }
    QImage img(width, height, QImage::Format_Indexed8);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const Colour c = palette[static_cast<std::size_t>(i)];
        table[i] = qRgb(redOf(c), greenOf(c), blueOf(c));
    }
    img.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        // The offset is computed in ptrdiff_t so that y * stride cannot overflow int on a large
        // image.
        std::memcpy(img.scanLine(y), pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width));
    }
    return img;
}

Canvas::Canvas(QPainter& painter) : target(painter) {}

void Canvas::fillRect(int x, int y, int width, int height, Colour colour)
{
    target.fillRect(x, y, width, height, toQColor(colour));
}

void Canvas::line(int x0, int y0, int x1, int y1, const Pen& pen)
{
    target.setPen(toQPen(pen));
    target.drawLine(x0, y0, x1, y1);
}

void Canvas::rectangle(int left, int top, int right, int bottom, const Pen& pen)
{
    target.setPen(toQPen(pen));
    target.setBrush(Qt::NoBrush);
    // With a one-pixel pen Qt's outline covers one pixel more than the width it is given, so right
    // and bottom are drawn too: left 10 and right 20 paint columns 10 to 20.
    target.drawRect(left, top, right - left, bottom - top);
}

void Canvas::ellipse(double cx, double cy, double rx, double ry, double angleDeg, const Pen& pen)
{
    // Saving and restoring keeps the translation and rotation from affecting later drawing.
    target.save();
    target.setPen(toQPen(pen));
    target.setBrush(Qt::NoBrush);
    target.setRenderHint(QPainter::Antialiasing, false);
    target.translate(cx, cy);
    target.rotate(angleDeg);
    target.drawEllipse(QPointF(0.0, 0.0), rx, ry);
    target.restore();
}

void Canvas::text(int x, int y, std::string_view utf8, Colour colour, int pointSize)
{
    target.save();
    if (pointSize > 0) {
        QFont f = target.font();
        f.setPointSize(pointSize);
        target.setFont(f);
    }
    target.setPen(toQColor(colour));
    const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // drawText places the baseline, so the ascent of the font chosen above is added to make y the
    // top edge.
    target.drawText(QPoint(x, y + target.fontMetrics().ascent()), s);
    target.restore();
}

void Canvas::surface(const Surface& source, int x, int y)
{
    target.drawImage(QPoint(x, y), source.image());
}

Surface::Surface(int width, int height)
    : bits(std::make_unique<QImage>(width > 0 ? width : 1, height > 0 ? height : 1,
                                    QImage::Format_RGB32))
{
    bits->fill(Qt::black);
}

// Defined here because unique_ptr needs the complete QImage to delete it, and the header only
// declares that class.
Surface::~Surface() = default;

int Surface::width() const
{
    return bits->width();
}
int Surface::height() const
{
    return bits->height();
}

Colour Surface::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= bits->width() || y >= bits->height()) {
        return 0;
    }
    const QRgb p = bits->pixel(x, y);
    return rgb(qRed(p), qGreen(p), qBlue(p));
}

void Surface::fill(Colour colour)
{
    bits->fill(toQColor(colour));
}

// An image takes one active painter at a time, so a paint callback must not call paint on the same
// surface.
Surface::Painting::Painting(Surface& target) : active(std::make_unique<QPainter>(target.bits.get()))
{
}

Surface::Painting::~Painting()
{
    active->end();
}

} // namespace ocu::platform
