// SPDX-License-Identifier: GPL-3.0-or-later
// The control wrappers and value helpers every dialog uses. GUI thread only.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ocu {

// One attached control of a dialog.
struct DlgControl
{
    platform::WindowHandle owner = nullptr;   // the dialog
    platform::WindowHandle control = nullptr; // null until attached
    std::int32_t id = 0;
    // Position in the owner's client coordinates and size, taken when attached.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A control that shows an off-screen bitmap. Releasing it (destruction) gives the
// control back the image it showed before.
struct PictureControl : DlgControl
{
    PictureControl() = default;
    ~PictureControl();
    PictureControl(const PictureControl&) = delete;
    PictureControl& operator=(const PictureControl&) = delete;

    std::vector<std::uint8_t> pixels; // bitmapWidth x bitmapHeight bytes, zeroed
    std::int32_t bitmapWidth = 0;
    std::int32_t bitmapHeight = 0;
    std::unique_ptr<platform::Surface> bitmap;
    const platform::Surface* previous = nullptr;
};

// Each returns false when the dialog has no control with that id.
bool attachControl(DlgControl& ctl, platform::WindowHandle owner, int id);
// Also creates the width x height bitmap, shows it in the control (remembering what the
// control showed before), moves the control to (0, 0) with that size and allocates the
// zeroed pixel buffer; callers move the control to its place afterwards.
bool attachPicture(PictureControl& pic, platform::WindowHandle owner, int id, int width,
                   int height);
// Sets range maximum and minimum, position, tick frequency and page size, in this order.
bool attachTrackbar(DlgControl& ctl, platform::WindowHandle owner, int id, int minimum, int maximum,
                    int position, int tickFrequency, int pageSize);
int trackbarPosition(const DlgControl& ctl);
// Also empties the combo box.
bool attachCombo(DlgControl& ctl, platform::WindowHandle owner, int id);

bool addComboItem(const DlgControl& ctl, const std::string& text);
bool selectComboIndex(const DlgControl& ctl, int index);
// Selects the first item that begins with `text`; with no such item the combo box is
// left without selection and the result is false.
bool selectComboText(const DlgControl& ctl, const std::string& text);
int comboSelection(const DlgControl& ctl); // -1 when nothing is selected

bool setCheck(const DlgControl& ctl, bool on);
bool check(const DlgControl& ctl); // sets the mark
bool isChecked(const DlgControl& ctl);

bool setText(const DlgControl& ctl, const std::string& text);
std::string text(const DlgControl& ctl);
// Formats `value` with a printf format taking one double ("%6.2f") and shows it.
bool setEditNumber(const DlgControl& ctl, const char* format, double value);
double editNumber(const DlgControl& ctl);

// The number a text starts with (after white space), read as single precision and
// widened: "12.5 mm" gives 12.5; no number gives 0.0. A number beyond single precision
// gives the largest single-precision value of its sign; one too small for it gives 0.
double parseEditNumber(std::string_view text);

// Drawing into a picture's bitmap; the control shows it at its next repaint.
void drawLine(PictureControl& pic, int x0, int y0, int x1, int y1, platform::Colour colour,
              int width);
void drawDottedLine(PictureControl& pic, int x0, int y0, int x1, int y1); // red, 1 pixel
// Stretches an image buffer over the whole bitmap, nearest pixel. 8 bits per pixel go
// through the grey colour table (entry i is grey i); 24 and 32 bits are B, G, R(, x).
// Rows are read tightly packed (width x bytes per pixel), as the frame buffers hold
// them, so any width is exact and nothing past width x height is read. Other bit
// counts, a null buffer or a size below 1 draw nothing.
void drawGreyImage(PictureControl& pic, const std::uint8_t* pixels, int width, int height,
                   int bitsPerPixel);

} // namespace ocu
