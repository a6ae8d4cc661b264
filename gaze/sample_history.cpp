// SPDX-License-Identifier: GPL-3.0-or-later
// Segmented, append-only storage of the run's output samples.
#include "gaze/sample_history.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

namespace ocu {
namespace {

// Entries are copy-constructed into raw segment storage, so a new segment costs one
// allocation and no construction of 4096 unused samples; pages are touched as the
// entries arrive.
static_assert(std::is_nothrow_copy_constructible_v<OutputSample>);

constexpr std::size_t kSegmentBytes =
    sizeof(OutputSample) * static_cast<std::size_t>(SampleHistory::kSegmentSize);
constexpr std::align_val_t kSegmentAlign{alignof(OutputSample)};

OutputSample* allocateSegment() noexcept
{
    return static_cast<OutputSample*>(::operator new(kSegmentBytes, kSegmentAlign, std::nothrow));
}

void freeSegment(OutputSample* segment) noexcept
{
    ::operator delete(segment, kSegmentAlign, std::nothrow);
}

} // namespace

SampleHistory::SampleHistory(std::int64_t segmentCount)
    : segmentSlots(segmentCount > 0 ? segmentCount : 1),
      directory(std::make_unique<OutputSample*[]>(static_cast<std::size_t>(segmentSlots)))
{
}

SampleHistory::~SampleHistory()
{
    const std::int64_t n = count.load(std::memory_order_acquire);
    const std::int64_t segments = (n + kSegmentSize - 1) / kSegmentSize;
    for (std::int64_t s = 0; s < segments; ++s) {
        OutputSample* segment = directory[static_cast<std::size_t>(s)];
        const std::int64_t used = std::min(kSegmentSize, n - s * kSegmentSize);
        std::destroy_n(segment, static_cast<std::size_t>(used));
        freeSegment(segment);
    }
}

bool SampleHistory::append(const OutputSample& sample) noexcept
{
    const std::int64_t n = count.load(std::memory_order_relaxed);
    const std::int64_t segmentIndex = n / kSegmentSize;
    const std::int64_t offset = n % kSegmentSize;
    if (!sealed && offset == 0) {
        if (segmentIndex >= segmentSlots) {
            sealed = true;
        } else if (OutputSample* fresh = allocateSegment()) {
            directory[static_cast<std::size_t>(segmentIndex)] = fresh;
        } else {
            sealed = true;
        }
    }
    if (sealed) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::construct_at(directory[static_cast<std::size_t>(segmentIndex)] + offset, sample);
    count.store(n + 1, std::memory_order_release);
    return true;
}

const OutputSample* SampleHistory::find(std::int64_t index) const noexcept
{
    if (index < 0 || index >= size()) {
        return nullptr;
    }
    return &(*this)[index];
}

} // namespace ocu
