// SPDX-License-Identifier: GPL-3.0-or-later
// Dialog control helpers over the platform's control operations.
#include "platform/ui/dialog_helpers.h"

#include "platform/kernel/numbers.h"
#include "platform/ui/dialog.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <locale.h>

#include <QImage>
#include <QPainter>

namespace ocu {

using namespace platform;

// Ties dialog controls, looked up by id, to small records that the other helpers then work
// through. An attach function has to run first: it stores the control's handle, which the setters
// and getters pass on to the platform layer without keeping a copy of the control's state. A
// picture also owns an off-screen surface; the drawing functions paint into that surface and then
// invalidate the control so that it repaints. Numbers travel as edit text, written and read with
// '.' as the decimal separator.
PictureControl::~PictureControl()
{
    // Another surface may have been set on the control since, and then it must stay. The check
    // runs before the members are destroyed, so the control lets go of this bitmap while it still
    // exists.
    if (control != nullptr && bitmap && pictureSurface(control) == bitmap.get()) {
        setPictureSurface(control, previous);
    }
}

bool attachControl(DlgControl& ctl, WindowHandle owner, int id)
{
    WindowHandle item = dialogItem(owner, id);
    // Owner and id are stored even when the lookup fails; the null handle is what marks the record
    // as unattached.
    ctl.owner = owner;
    ctl.control = item;
    ctl.id = id;
    if (item == nullptr) {
        ctl.x = ctl.y = ctl.width = ctl.height = 0;
        return false;
    }
    const PixelRect r = controlRect(owner, item);
    ctl.x = r.x;
    ctl.y = r.y;
    ctl.width = r.width;
    ctl.height = r.height;
    return true;
}

bool attachPicture(PictureControl& pic, WindowHandle owner, int id, int width, int height)
{
    // The size is tested after attaching, so a size below 1 returns false with the control
    // attached but no bitmap created.
    if (!attachControl(pic, owner, id) || width < 1 || height < 1) {
        return false;
    }
    pic.bitmapWidth = width;
    pic.bitmapHeight = height;
    pic.bitmap = std::make_unique<Surface>(width, height);
    pic.previous = setPictureSurface(pic.control, pic.bitmap.get());
    moveControl(pic.control, 0, 0, width, height);
    // Replaces the geometry attachControl recorded before the move. moveControl gets only the
    // handle, so later moves do not update these fields.
    pic.x = 0;
    pic.y = 0;
    pic.width = width;
    pic.height = height;
    pic.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return true;
}

bool attachTrackbar(DlgControl& ctl, WindowHandle owner, int id, int minimum, int maximum,
                    int position, int tickFrequency, int pageSize)
{
    if (!attachControl(ctl, owner, id)) {
        return false;
    }
    // The chain stops at the first setting that fails; the control stays attached with the earlier
    // settings applied.
    return setTrackbarRange(ctl.control, minimum, maximum) &&
           setTrackbarPosition(ctl.control, position) &&
           setTrackbarTicks(ctl.control, tickFrequency) &&
           setTrackbarPageSize(ctl.control, pageSize);
}

int trackbarPosition(const DlgControl& ctl)
{
    return trackbarPos(ctl.control);
}

bool attachCombo(DlgControl& ctl, WindowHandle owner, int id)
{
    return attachControl(ctl, owner, id) && resetCombo(ctl.control);
}

bool addComboItem(const DlgControl& ctl, const std::string& itemText)
{
    return addComboString(ctl.control, itemText) >= 0;
}

bool selectComboIndex(const DlgControl& ctl, int index)
{
    return setComboIndex(ctl.control, index);
}

bool selectComboText(const DlgControl& ctl, const std::string& itemText)
{
    // A prefix is enough: with "10" listed before "1", asking for "1" selects "10".
    const int index = findComboPrefix(ctl.control, itemText);
    if (index < 0) {
        setComboIndex(ctl.control, -1);
        return false;
    }
    return setComboIndex(ctl.control, index);
}

int comboSelection(const DlgControl& ctl)
{
    return comboIndex(ctl.control);
}

bool setCheck(const DlgControl& ctl, bool on)
{
    return setButtonCheck(ctl.control, on);
}

bool check(const DlgControl& ctl)
{
    return setButtonCheck(ctl.control, true);
}

bool isChecked(const DlgControl& ctl)
{
    return isButtonChecked(ctl.control);
}

bool setText(const DlgControl& ctl, const std::string& newText)
{
    return setControlText(ctl.control, newText);
}

std::string text(const DlgControl& ctl)
{
    return controlText(ctl.control);
}

bool setEditNumber(const DlgControl& ctl, const char* format, double value)
{
    // The GUI takes the C library's locale from the environment, where the decimal
    // separator may be a comma; editNumber reads '.', so write '.' too, or "3,14" would
    // read back as 3.
    static const locale_t cNumeric = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    // uselocale switches the calling thread only. If the "C" locale could not be created,
    // `previous` stays null and the current locale is used.
    const locale_t previous = cNumeric != locale_t{} ? uselocale(cNumeric) : locale_t{};
    char buffer[512];
    // "%6.2f" with 3.14159 gives "  3.14"; parseEditNumber skips the padding when reading it back.
    // Output beyond 511 characters is cut and still shown.
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    // Restored before the error return, so a failed format does not leave the thread in the "C"
    // locale.
    if (previous != locale_t{}) {
        uselocale(previous);
    }
    if (n < 0) {
        return false;
    }
    return setControlText(ctl.control, buffer);
}

double editNumber(const DlgControl& ctl)
{
    return parseEditNumber(controlText(ctl.control));
}

double parseEditNumber(std::string_view s)
{
    std::size_t i = 0;
    // The cast matters for bytes above 127, such as UTF-8 text: isspace is undefined for negative
    // values.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) {
        ++i;
    }
    // The longest leading number, read with '.' whatever the GUI's locale.
    double value = 0.0;
    if (platform::parseNumberPrefix(s.substr(i), value) == 0) {
        return 0.0;
    }
    // Narrowing a double beyond the float range is undefined: saturate first.
    const double limit = static_cast<double>(FLT_MAX);
    // The trip through float drops extra digits, so 0.1 comes back as about 0.1000000015; 1e39 is
    // first clamped to FLT_MAX, about 3.4e38.
    return static_cast<double>(static_cast<float>(std::clamp(value, -limit, limit)));
}

void drawLine(PictureControl& pic, int x0, int y0, int x1, int y1, Colour colour, int width)
{
    if (!pic.bitmap) {
        return;
    }
    pic.bitmap->paint([&](Canvas& c) {
        c.line(x0, y0, x1, y1, Pen{colour, width, PenStyle::Solid});
    });
    invalidateControl(pic.control);
}

void drawDottedLine(PictureControl& pic, int x0, int y0, int x1, int y1)
{
    if (!pic.bitmap) {
        return;
    }
    pic.bitmap->paint([&](Canvas& c) {
        c.line(x0, y0, x1, y1, Pen{rgb(255, 0, 0), 1, PenStyle::Dot});
    });
    invalidateControl(pic.control);
}

void drawGreyImage(PictureControl& pic, const std::uint8_t* pixels, int width, int height,
                   int bitsPerPixel)
{
    if (!pic.bitmap || pixels == nullptr || width < 1 || height < 1) {
        return;
    }
    QImage source;
    if (bitsPerPixel == 8) {
        source = indexedImage(pixels, width, height, width, greyPalette());
    } else if (bitsPerPixel == 24 || bitsPerPixel == 32) {
        const int bytes = bitsPerPixel / 8;
        source = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            // With 5 pixels of 3 bytes, row 2 starts at byte 30, not at 32 as with rows padded to
            // 4 bytes. The cast comes first so that the product is not computed in int.
            const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * width * bytes;
            auto* out = reinterpret_cast<QRgb*>(source.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * bytes;
                // Source bytes are blue, green, red, while qRgb takes red first and sets full
                // opacity; a fourth byte is skipped over.
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    } else {
        return;
    }
    pic.bitmap->paint([&](Canvas& c) {
        // Keeps grey levels unblended when stretching: 2 pixels drawn over 4 appear as two pairs.
        c.painter().setRenderHint(QPainter::SmoothPixmapTransform, false);
        c.painter().drawImage(QRect(0, 0, pic.bitmapWidth, pic.bitmapHeight), source);
    });
    invalidateControl(pic.control);
}

} // namespace ocu
