// SPDX-License-Identifier: GPL-3.0-or-later
// Host-clock stamps of each stage of a frame's road through the capture loop, kept in
// memory for a latency measurement. Nothing of them reaches the data files.
#pragma once

#include <cstdint>
#include <memory>

namespace ocu {

// Performance-counter ticks (platform::performanceCounter) of one frame's stages.
struct FrameStageStamps
{
    std::int64_t grabbed = 0;    // the grab returned (the frame's FrameImage::hostTicks)
    std::int64_t detected = 0;   // pupil and reflection detection done
    std::int64_t gazed = 0;      // GazeEngine::processFrame returned
    std::int64_t analog = 0;     // the analog output was written
    std::int64_t handedOver = 0; // the network line was handed over (sent or queued)
    bool sent = false;           // a line went to a streaming client
};

// Rows for sequence numbers 0 .. capacity - 1, allocated once; later frames are not
// stamped. The capture thread writes a frame's row; read it only once the capture thread
// has been joined (or is parked).
class FrameStampLog
{
public:
    explicit FrameStampLog(std::int64_t capacity);

    std::int64_t capacity() const noexcept { return rowCount; }
    // The row of a sequence number, or null outside 0 .. capacity - 1.
    FrameStageStamps* row(std::int64_t sequence) noexcept
    {
        return sequence >= 0 && sequence < rowCount ? &rows[static_cast<std::size_t>(sequence)]
                                                    : nullptr;
    }
    const FrameStageStamps* row(std::int64_t sequence) const noexcept
    {
        return sequence >= 0 && sequence < rowCount ? &rows[static_cast<std::size_t>(sequence)]
                                                    : nullptr;
    }

private:
    std::int64_t rowCount;
    std::unique_ptr<FrameStageStamps[]> rows;
};

// The log the capture loop stamps into; null (the default) stamps nothing. Attach before
// startCapture() and detach after stopCapture(): the capture thread reads the pointer
// once per frame. One log per process, for the latency benchmark.
void attachFrameStampLog(FrameStampLog* log) noexcept;
FrameStampLog* attachedFrameStampLog() noexcept;

} // namespace ocu
