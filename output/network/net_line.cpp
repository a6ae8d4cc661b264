// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/net_line.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ocu {

namespace {

// Longest fixed-notation double: 309 integer digits, sign, point, 3 decimals.
constexpr std::size_t kMaxField = 320;

// Appends `value` with `precision` decimals, right-aligned in `width` columns, as printf's
// "%<width>.<precision>f" does. std::to_chars with a precision is specified to give
// printf's digits in the "C" locale, including "nan", "-nan" and "inf".
char* appendFixed(char* out, double value, int precision, int width)
{
    // The longest value formatted here has 6 decimals: 309 digits, sign, point and decimals make
    // 317 characters, so the conversion cannot run out of room.
    char field[kMaxField];
    const auto result =
        std::to_chars(field, field + sizeof field, value, std::chars_format::fixed, precision);
    const auto length = static_cast<int>(result.ptr - field);
    // 1.5 with 3 decimals is "1.500", 5 characters, so width 8 puts 3 spaces in front. A value
    // wider than the column is written in full, and width 0 never pads.
    for (int pad = width - length; pad > 0; --pad) {
        *out++ = ' ';
    }
    std::memcpy(out, field, static_cast<std::size_t>(length));
    return out + length;
}

// Fields separated by commas, in the data file's number format.
class FieldWriter
{
public:
    explicit FieldWriter(const char* tag)
    {
        for (const char* c = tag; *c != '\0'; ++c) {
            *end++ = *c;
        }
    }
    void number(double value)
    {
        *end++ = ',';
        end = appendFixed(end, value, 6, 0);
    }
    void number(std::int64_t value)
    {
        *end++ = ',';
        // 24 bytes hold any 64-bit integer; the longest, the minimum, takes 20 characters.
        end = std::to_chars(end, end + 24, value).ptr;
    }
    NetLine line()
    {
        *end++ = '\n';
        // NetLine copies the bytes, which it must, since `text` dies with the writer. Call this
        // once, last: the newline stays in the buffer.
        return NetLine(std::string_view(text, static_cast<std::size_t>(end - text)));
    }

private:
    // Nothing checks this bound while appending. The longest line, "S" with 6 doubles and 5
    // integers, stays well below these 3840 bytes.
    char text[12 * kMaxField];
    char* end = text;
};

} // namespace

NetLine::NetLine(std::string_view text)
{
    // A text of exactly 160 bytes still goes inline. `spill` is non-empty only for longer texts,
    // which is how view() picks the source. The size is kept in 8 bits, so the capacity must not
    // exceed 255.
    if (text.size() <= kInlineCapacity) {
        std::memcpy(inlineText.data(), text.data(), text.size());
        inlineSize = static_cast<std::uint8_t>(text.size());
    } else {
        spill.assign(text);
    }
}

NetLine formatSampleLine(double time, double x, double y, double pupil, double openRatio)
{
    // The 8 spare bytes cover the 4 commas and the newline.
    char text[5 * kMaxField + 8];
    char* end = appendFixed(text, time, 3, 8);
    for (const double value : {x, y, pupil, openRatio}) {
        *end++ = ',';
        end = appendFixed(end, value, 2, 6);
    }
    *end++ = '\n';
    return NetLine(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// A major axis of 20 at 0.1 mm per pixel gives 2 * 20 * 0.1 = 4 mm. A zero, negative or NaN scale
// gives 0.
ExtendedSample extendedSampleOf(const OutputSample& s, std::int64_t firstCameraTime,
                                std::int64_t firstCameraFrameId, double mmPerPixel)
{
    ExtendedSample e;
    e.time = cameraSeconds(s.cameraTime, firstCameraTime);
    e.x = s.outX;
    e.y = s.outY;
    e.pupil = s.outPupil;
    e.openRatio = s.outOpenRatio;
    e.method = s.method;
    e.mode = s.outMode;
    // Unlike the time, this keeps its sign: id 7 with first id 10 gives -3. Subtracting unsigned
    // avoids signed overflow.
    e.frame = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.cameraFrameId) -
                                        static_cast<std::uint64_t>(firstCameraFrameId));
    e.counter = s.sequence;
    e.pupilFound = s.pupil.extentX != 0.0 ? 1 : 0;
    // The diameter is the full major axis, which the eye's turning does not shorten.
    e.pupilMm = e.pupilFound && mmPerPixel > 0.0 ? 2.0 * s.pupil.majorAxis * mmPerPixel : 0.0;
    return e;
}

NetLine formatExtendedSampleLine(const ExtendedSample& sample)
{
    FieldWriter out("S");
    out.number(sample.time);
    out.number(sample.x);
    out.number(sample.y);
    out.number(sample.pupil);
    out.number(sample.openRatio);
    // The widening picks the integer overload; a 32-bit argument would be ambiguous between it and
    // the double one.
    out.number(std::int64_t{sample.method});
    out.number(std::int64_t{sample.mode});
    out.number(sample.frame);
    out.number(sample.counter);
    out.number(std::int64_t{sample.pupilFound});
    out.number(sample.pupilMm);
    return out.line();
}

NetLine formatEventLine(const OnlineEvent& event)
{
    switch (event.kind) {
    case OnlineEventKind::FixationStart: {
        FieldWriter out("FS");
        out.number(event.startTime);
        out.number(event.x);
        out.number(event.y);
        out.number(event.startCounter);
        return out.line();
    }
    case OnlineEventKind::FixationEnd: {
        FieldWriter out("FE");
        out.number(event.startTime);
        out.number(event.endTime);
        out.number(event.duration);
        out.number(event.x);
        out.number(event.y);
        out.number(event.startCounter);
        out.number(event.endCounter);
        return out.line();
    }
    case OnlineEventKind::BlinkStart: {
        FieldWriter out("BS");
        out.number(event.startTime);
        out.number(event.startCounter);
        return out.line();
    }
    case OnlineEventKind::BlinkEnd:
        break;
    }
    // Reached by leaving the switch, so a kind without its own case would also go out as "BE".
    FieldWriter out("BE");
    out.number(event.startTime);
    out.number(event.endTime);
    out.number(event.duration);
    out.number(event.startCounter);
    out.number(event.endCounter);
    return out.line();
}

double cameraSeconds(std::int64_t cameraTime, std::int64_t firstFrameCameraTime)
{
    // Wrap-around subtraction avoids signed overflow on garbage stamps.
    const auto difference = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(cameraTime) - static_cast<std::uint64_t>(firstFrameCameraTime));
    // Stamps 1500000000 and 1000000000 give 0.5 in either order. Taking the absolute value as a
    // double also copes with the smallest 64-bit integer, which has no positive counterpart.
    return std::fabs(static_cast<double>(difference)) / 1e9;
}

} // namespace ocu
