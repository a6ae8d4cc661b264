// SPDX-License-Identifier: GPL-3.0-or-later
// The analog output board: four channels carrying horizontal gaze, vertical gaze, pupil
// size and eye-open ratio as voltages, one write per frame.
#pragma once

#include "gaze/output_sample.h"
#include "platform/aio/aio_library.h"
#include "platform/kernel/message_box.h"
#include "settings/settings_groups.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu {

// One board with at least four analog output channels, as enumeration found it.
struct DacBoardEntry
{
    std::wstring name;   // the device name that opens the board
    std::wstring device; // the board's model text
    int maxChannels = 0; // analog output channel count
};

using DacBoardList = std::vector<DacBoardEntry>;

// The output code of `volts` on a board of `bits` resolution: volts clamped to [-10, +10]
// (NaN counts as 0 V), scaled, truncated toward zero, then mapped into the middle half of
// the scale when `isHalf` is set.
std::int32_t dacCode(double volts, int bits, bool isHalf);

// The analog output board. Owned by AppState (created once at start-up, after the settings
// are loaded); it keeps references to the analog-output library, the live Dac_Parameter
// group and the message sink, which must outlive it.
//
// Threads: construction, openBoard, the board list queries and the destructor run on the
// GUI thread while the capture thread is not running (start-up, shutdown). writeSample runs
// on the capture thread. writeFailureLevel runs on either, never both at once: the dialog
// that calls it is shown before the capture thread starts. The Dac_Parameter group is read
// without a lock for the same reason: only that dialog writes it.
class DacOutput
{
public:
    // Enumerates the boards (device indices 0 to 3); opens none.
    DacOutput(platform::AioLibrary& library, Dac_Parameter& parameters,
              platform::MessageSink& messages);
    // Parks all four channels at the zero code and closes the board, if one is open.
    ~DacOutput();

    DacOutput(const DacOutput&) = delete;
    DacOutput& operator=(const DacOutput&) = delete;

    // Closes an open board, then opens, configures and parks the board at `position` of
    // the list. On failure shows "DAConvert Error" and returns false; no board is open then.
    bool openBoard(int position);

    // Capture thread, once per frame: converts `sample` and writes the four channels.
    // Does nothing while no board is open. Allocates nothing and throws nothing, except
    // for the error box at the start of a run of failing writes.
    void writeSample(const OutputSample& sample);

    // Applies the failure mode of Dac_Parameter::failuremode to all four channels
    // ("MAX", "ZERO", "MIN"; "HOLD" and any other text write nothing).
    void writeFailureLevel();

    const DacBoardList& boards() const { return boardList; }
    int boardCount() const { return static_cast<int>(boardList.size()); }
    // "name device" of position i.
    std::wstring boardLabel(int position) const;
    // Position of the first board whose label equals `label`, or -1.
    int findBoard(const std::wstring& label) const;

    bool isOpen() const { return open; }
    short deviceId() const { return handle; }
    int resolution() const { return bits; }
    std::int32_t maxCode() const { return topCode; }
    // The zero code 2^(r-1) - 1, where the board is parked.
    std::int32_t zeroCode() const { return parkCode; }
    // The codes of the last write attempt, channel 0 first.
    const std::array<std::int32_t, 4>& codes() const { return channelCodes; }

private:
    void enumerate();
    void close();
    void write();
    // Shows "DAConvert Error" with the library's text for `status`.
    void reportError(long status);
    std::int32_t halfCode(std::int32_t code) const;

    platform::AioLibrary& aio;
    Dac_Parameter& params;
    platform::MessageSink& messageSink;
    DacBoardList boardList;
    short handle = 0;
    int bits = 16;
    std::int32_t topCode = 65535;
    std::int32_t parkCode = 32767;
    std::array<std::int32_t, 4> channelCodes{};
    bool open = false;
    bool writeFailing = false; // the last write failed and was reported
};

} // namespace ocu
