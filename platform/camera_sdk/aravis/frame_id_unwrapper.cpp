// SPDX-License-Identifier: GPL-3.0-or-later
// Rising 64-bit frame ids over wrapping camera counters.
#include "platform/camera_sdk/aravis/frame_id_unwrapper.h"

namespace ocu::platform {

namespace {

constexpr std::uint64_t k16 = 0xFFFFu;
constexpr std::uint64_t k32 = 0xFFFFFFFFu;

} // namespace

std::int64_t FrameIdUnwrapper::next(std::uint64_t raw)
{
    if (!started) {
        started = true;
        lastRaw = raw;
        id = static_cast<std::int64_t>(raw & 0x7FFFFFFFFFFFFFFFu);
        return id;
    }
    std::uint64_t step = 1;
    if (raw > lastRaw) {
        step = raw - lastRaw;
    } else if (raw == lastRaw) {
        step = 1;
    } else if (lastRaw <= k16) {
        // 65535 -> 1 is one step: the counter skips 0.
        step = raw == 0 ? k16 + 1 - lastRaw : raw + k16 - lastRaw;
    } else if (lastRaw <= k32) {
        step = raw + (k32 + 1) - lastRaw;
    }
    lastRaw = raw;
    id += static_cast<std::int64_t>(step);
    return id;
}

} // namespace ocu::platform
