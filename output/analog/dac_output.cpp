// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/analog/dac_output.h"

#include "platform/kernel/text.h"

#include <algorithm>
#include <cmath>

namespace ocu {

namespace {

// Device indices the board library is asked about.
constexpr short kMaxDeviceIndex = 3;
constexpr short kChannels = 4;

// A NaN (a degenerate fit, a zero amplitude divided by itself) must not reach the integer
// conversion, where it is undefined; it is written as 0 V.
double clampVolts(double volts)
{
    if (std::isnan(volts)) {
        return 0.0;
    }
    return std::clamp(volts, -10.0, 10.0);
}

} // namespace

std::int32_t dacCode(double volts, int bits, bool isHalf)
{
    const double top = static_cast<double>((std::int64_t{1} << bits) - 1);
    // Truncate, do not round: 0 V on 16 bits is 32767.5 and must give 32767.
    const auto code = static_cast<std::int32_t>(clampVolts(volts) * top / 20.0 + 10.0 * top / 20.0);
    if (!isHalf) {
        return code;
    }
    return (std::int32_t{1} << (bits - 2)) - 1 + (code >> 1);
}

DacOutput::DacOutput(platform::AioLibrary& library, Dac_Parameter& parameters,
                     platform::MessageSink& messages)
    : aio(library), params(parameters), messageSink(messages)
{
    enumerate();
}

DacOutput::~DacOutput()
{
    if (open) {
        channelCodes.fill(parkCode);
        write();
        close();
    }
}

void DacOutput::enumerate()
{
    for (short index = 0; index <= kMaxDeviceIndex; ++index) {
        std::string name;
        std::string type;
        if (aio.queryDeviceName(index, name, type) != platform::aio_status::Success) {
            break;
        }
        short id = 0;
        if (const long status = aio.init(name, id); status != platform::aio_status::Success) {
            // Silent unless the library can say why (a device node without permission):
            // then the operator can mend it, and the board would otherwise just be missing.
            if (!aio.statusText(status).empty()) {
                reportError(status);
            }
            continue;
        }
        short channels = 0;
        const long status = aio.getAoMaxChannels(id, channels);
        aio.exit(id);
        if (status != platform::aio_status::Success || channels < kChannels) {
            continue;
        }
        boardList.push_back(DacBoardEntry{platform::wideFromLatin1(name),
                                          platform::wideFromLatin1(type), channels});
    }
}

std::wstring DacOutput::boardLabel(int position) const
{
    const DacBoardEntry& entry = boardList.at(static_cast<std::size_t>(position));
    return entry.name + L" " + entry.device;
}

int DacOutput::findBoard(const std::wstring& label) const
{
    for (std::size_t i = 0; i < boardList.size(); ++i) {
        if (boardLabel(static_cast<int>(i)) == label) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DacOutput::close()
{
    if (open) {
        aio.exit(handle);
        open = false;
    }
}

bool DacOutput::openBoard(int position)
{
    close();
    short id = 0;
    if (position < 0 || position >= boardCount()) {
        reportError(platform::aio_status::NoSuchDevice);
        return false;
    }
    if (const long status = aio.init(
            platform::latin1FromWide(boardList[static_cast<std::size_t>(position)].name), id);
        status != platform::aio_status::Success) {
        reportError(status);
        return false;
    }
    handle = id;
    short reported = 0;
    // A resolution outside 2..30 bits cannot be scaled; such a board is closed again, as
    // one that cannot be opened, rather than driven with garbage codes.
    if (const long status = aio.getAoResolution(handle, reported);
        status != platform::aio_status::Success || reported < 2 || reported > 30) {
        aio.exit(handle);
        reportError(status);
        return false;
    }
    open = true;
    bits = reported;
    topCode = static_cast<std::int32_t>((std::int64_t{1} << bits) - 1);
    parkCode = (std::int32_t{1} << (bits - 1)) - 1;

    // The configuration statuses are not checked: the board keeps working with whatever
    // it accepted, and there is nothing the operator could do about a refusal.
    aio.setAoRangeAll(handle, 0); // the program treats range 0 as -10 V to +10 V
    aio.setAoTransferMode(handle, 0);
    aio.setAoMemoryType(handle, 0);
    aio.setAoClockType(handle, 0);
    aio.setAoSamplingClock(handle, 10.0f);
    aio.setAoChannels(handle, kChannels);
    aio.setAoStartTrigger(handle, 0);
    aio.setAoStopTrigger(handle, 0);

    channelCodes.fill(parkCode);
    writeFailing = false;
    write();
    return true;
}

void DacOutput::reportError(long status)
{
    // "DAConvert Error" is the box every board failure shows; the board library's own
    // explanation, when it has one, follows on the next line.
    const std::string detail = aio.statusText(status);
    messageSink.show(nullptr, "ERROR",
                     detail.empty() ? std::string("DAConvert Error") : "DAConvert Error\n" + detail,
                     platform::MessageButtons::Ok);
}

std::int32_t DacOutput::halfCode(std::int32_t code) const
{
    return (std::int32_t{1} << (bits - 2)) - 1 + (code >> 1);
}

void DacOutput::write()
{
    // A frame's output is not retried: the next frame writes anew. A failure is shown once
    // when a run of failing writes begins, not once per frame (hundreds per second); the
    // next success ends the run.
    const long status = aio.multiAo(handle, kChannels, channelCodes);
    if (status == platform::aio_status::Success) {
        writeFailing = false;
    } else if (!writeFailing) {
        writeFailing = true;
        reportError(status);
    }
}

void DacOutput::writeSample(const OutputSample& sample)
{
    if (!open) {
        return;
    }
    if (sample.pupil.coefYY == 0.0) {
        writeFailureLevel();
        return;
    }
    double vx = 0.0;
    double vy = 0.0;
    switch (sample.outMode) {
    case 0: {
        const double x0 = sample.imageWidth * params.pixel_h / 100.0;
        const double y0 = sample.imageHeight * params.pixel_v / 100.0;
        vx = (sample.outX - x0) / params.pixel_amp;
        vy = (sample.outY - y0) / params.pixel_amp;
        break;
    }
    case 1:
        vx = (sample.outX - params.cam_h) / params.cam_amp;
        vy = (sample.outY - params.cam_v) / params.cam_amp;
        break;
    case 2:
        vx = (sample.outX - params.obj_h) / params.obj_amp;
        vy = (sample.outY - params.obj_v) / params.obj_amp;
        break;
    default:
        return; // an unknown unit: the channels keep their last values
    }
    const double vp = sample.outPupil / params.pupil_amp + params.pupil;

    channelCodes[0] = dacCode(vx, bits, false);
    channelCodes[1] = dacCode(vy, bits, false);
    channelCodes[2] = dacCode(vp, bits, false);
    // Zero code at ratio 0, full scale from ratio 2 up. The lower bound -200 (never reached
    // by a percentage) keeps a corrupt negative ratio from producing a negative code.
    double ratio = 100.0 * sample.outOpenRatio;
    ratio = std::isnan(ratio) ? 0.0 : std::clamp(ratio, -200.0, 200.0);
    channelCodes[3] =
        parkCode + static_cast<std::int32_t>(ratio * static_cast<double>(topCode) / 400.0);
    if (params.IsHalf) {
        for (std::int32_t& code : channelCodes) {
            code = halfCode(code);
        }
    }
    write();
}

void DacOutput::writeFailureLevel()
{
    if (!open) {
        return;
    }
    const std::wstring& mode = params.failuremode;
    if (mode == L"MAX") {
        channelCodes.fill(params.IsHalf ? halfCode(topCode) : topCode);
    } else if (mode == L"ZERO") {
        channelCodes.fill(parkCode); // the zero code is 0 V in either range
    } else if (mode == L"MIN") {
        channelCodes.fill(params.IsHalf ? halfCode(0) : 0);
    } else {
        return; // "HOLD" or an unknown text: the board keeps its last values
    }
    write();
}

} // namespace ocu
