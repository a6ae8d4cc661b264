// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the frame ids a GenICam camera sends (16-bit GigE Vision block ids, 32-bit or
// 64-bit counters) into one rising 64-bit id, so that a gap stays a gap across a wrap.
#pragma once

#include <cstdint>

namespace ocu::platform {

// One per camera; not thread-safe (the grabbing thread owns it).
class FrameIdUnwrapper
{
public:
    // The rising id of the next frame whose raw id is `raw`. The first frame keeps its
    // raw id. A smaller raw id is taken as a wrap of the narrowest counter that holds
    // the previous id: 16-bit ids run 65535 -> 1 (0 is skipped, as GigE Vision block ids
    // do, although a 0 after 65535 also counts as one step), 32-bit ids run through 0.
    // A repeated id, or a 64-bit counter that went back (a camera that restarted its
    // count), advances by one.
    std::int64_t next(std::uint64_t raw);

    void reset() { started = false; }

private:
    bool started = false;
    std::uint64_t lastRaw = 0;
    std::int64_t id = 0;
};

} // namespace ocu::platform
