// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing: a Canvas paints on a window or on an off-screen Surface with pens, text and
// 8-bit grey images shown through a palette. GUI thread only.
#pragma once

#include "platform/ui/ui_types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

class QImage;
class QPainter;

namespace ocu::platform {

enum class PenStyle {
    Solid,
    Dot,
    Dash,
};

struct Pen
{
    Colour colour = rgb(0, 0, 0);
    int width = 1;
    PenStyle style = PenStyle::Solid;
};

// 256 colours; entry i shows grey level i of an 8-bit image.
using Palette = std::array<Colour, 256>;
Palette greyPalette();

class Surface;

// Borrows a painter for the duration of one paint; never kept.
class Canvas
{
public:
    explicit Canvas(QPainter& target);

    void fillRect(int x, int y, int width, int height, Colour colour);
    void line(int x0, int y0, int x1, int y1, const Pen& pen);
    void rectangle(int left, int top, int right, int bottom, const Pen& pen); // outline
    // An ellipse outline centred at (cx, cy) with half axes rx, ry turned by angleDeg
    // (clockwise on screen, as y points down).
    void ellipse(double cx, double cy, double rx, double ry, double angleDeg, const Pen& pen);
    // UTF-8 text with its top-left corner at (x, y); pointSize 0 keeps the default font.
    void text(int x, int y, std::string_view utf8, Colour colour, int pointSize = 0);
    void surface(const Surface& source, int x, int y);

    QPainter& painter() { return target; }

private:
    QPainter& target;
};

// An off-screen RGB bitmap.
class Surface
{
public:
    Surface(int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const;
    int height() const;
    Colour pixel(int x, int y) const; // 0 outside the bitmap
    void fill(Colour colour);

    // Runs `draw` with a canvas over this bitmap.
    template <class F> void paint(F&& draw)
    {
        Painting p(*this);
        Canvas c(p.painter());
        draw(c);
    }

    QImage& image() { return *bits; }
    const QImage& image() const { return *bits; }

private:
    class Painting
    {
    public:
        explicit Painting(Surface& target);
        ~Painting();
        Painting(const Painting&) = delete;
        Painting& operator=(const Painting&) = delete;
        QPainter& painter() { return *active; }

    private:
        std::unique_ptr<QPainter> active;
    };

    std::unique_ptr<QImage> bits;
};

// An 8-bit indexed image of width x height with `palette`, copied row by row from
// rows of `stride` bytes (image rows are padded to 32 bits, so one block copy would shear).
QImage indexedImage(const std::uint8_t* pixels, int width, int height, int stride,
                    const Palette& palette);

} // namespace ocu::platform
