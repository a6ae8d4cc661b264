// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/frame_stamps.h"

#include <algorithm>
#include <atomic>

namespace ocu {
namespace {

// Hands a stamp log to the capture loop through one atomic pointer that does not own it; release
// and acquire make the log's rows visible along with the pointer.
std::atomic<FrameStampLog*> attached{nullptr};

} // namespace

// A negative capacity becomes 0, so row() then returns null for every sequence number.
FrameStampLog::FrameStampLog(std::int64_t capacity)
    : rowCount(std::max<std::int64_t>(capacity, 0)),
      rows(std::make_unique<FrameStageStamps[]>(static_cast<std::size_t>(rowCount)))
{
}

void attachFrameStampLog(FrameStampLog* log) noexcept
{
    attached.store(log, std::memory_order_release);
}

FrameStampLog* attachedFrameStampLog() noexcept
{
    return attached.load(std::memory_order_acquire);
}

} // namespace ocu
