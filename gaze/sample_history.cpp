// SPDX-License-Identifier: GPL-3.0-or-later
// Segmented, append-only storage of the run's packed samples, bounded by a memory limit.
#include "gaze/sample_history.h"

#include "settings/setting_ranges.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

namespace ocu {
namespace {

// Entries are constructed into raw segment storage, so a new segment costs one
// allocation and no construction of 4096 unused entries; pages are touched as the
// entries arrive. A reused segment is simply overwritten.
static_assert(std::is_trivially_copyable_v<HistoryEntry>);
static_assert(std::is_trivially_destructible_v<HistoryEntry>);

constexpr std::align_val_t kSegmentAlign{alignof(HistoryEntry)};

HistoryEntry* allocateSegment() noexcept
{
    return static_cast<HistoryEntry*>(
        ::operator new(SampleHistory::kSegmentBytes, kSegmentAlign, std::nothrow));
}

void freeSegment(HistoryEntry* segment) noexcept
{
    ::operator delete(segment, kSegmentAlign, std::nothrow);
}

} // namespace

std::int64_t historyMemoryBytes(std::int32_t settingMB, std::int64_t physicalBytes) noexcept
{
    constexpr std::int64_t kMB = 1024 * 1024;
    std::int64_t bytes = std::int64_t{settingMB} * kMB;
    if (settingMB <= 0) {
        bytes = std::int64_t{setting_range::kAutoHistoryMaxMB} * kMB;
        if (physicalBytes > 0) {
            bytes = std::min(bytes, physicalBytes / 4);
        }
    }
    return std::max(bytes, std::int64_t{setting_range::kMinHistoryMB} * kMB);
}

SampleHistory::SampleHistory(std::int64_t segmentCount)
    : segmentSlots(segmentCount > 0 ? segmentCount : 1),
      directory(std::make_unique<HistoryEntry*[]>(static_cast<std::size_t>(segmentSlots))),
      firstEntry(std::make_unique<HistoryEntry>()),
      quarantine(std::make_unique<Released[]>(kQuarantineSlots))
{
}

SampleHistory::~SampleHistory()
{
    const std::int64_t n = count.load(std::memory_order_acquire);
    const std::int64_t end = (n + kSegmentSize - 1) / kSegmentSize;
    for (std::int64_t s = oldest() / kSegmentSize; s < end; ++s) {
        freeSegment(directory[static_cast<std::size_t>(s)]);
    }
    for (std::size_t k = 0; k < quarantineCount; ++k) {
        freeSegment(quarantine[(quarantineHead + k) % kQuarantineSlots].segment);
    }
}

void SampleHistory::releaseOldest(std::int64_t segmentIndex) noexcept
{
    const std::int64_t bytes = limitBytes.load(std::memory_order_relaxed);
    if (bytes <= 0) {
        return;
    }
    const std::int64_t limit =
        std::max(kMinSegments, bytes / static_cast<std::int64_t>(kSegmentBytes));
    const std::int64_t held = hold.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    // Segments in use below the new one, plus those waiting in quarantine, plus the new
    // one must fit the limit. The newest full segment always stays.
    std::int64_t oldestSegment = oldest() / kSegmentSize;
    while (segmentIndex - oldestSegment + static_cast<std::int64_t>(quarantineCount) + 1 > limit &&
           segmentIndex - oldestSegment > 1 && (oldestSegment + 1) * kSegmentSize <= held &&
           quarantineCount < kQuarantineSlots) {
        // The directory keeps the address: a reader that checked oldest() just before
        // still finds the segment, whose memory stays unused for the grace.
        quarantine[(quarantineHead + quarantineCount) % kQuarantineSlots] = {
            directory[static_cast<std::size_t>(oldestSegment)], now};
        ++quarantineCount;
        ++oldestSegment;
        firstHeld.store(oldestSegment * kSegmentSize, std::memory_order_release);
    }
}

HistoryEntry* SampleHistory::segmentForNext(std::int64_t segmentIndex) noexcept
{
    releaseOldest(segmentIndex);
    if (quarantineCount > 0) {
        Released& front = quarantine[quarantineHead];
        if (std::chrono::steady_clock::now() - front.at >= releaseGrace) {
            HistoryEntry* reused = front.segment;
            front = {};
            quarantineHead = (quarantineHead + 1) % kQuarantineSlots;
            --quarantineCount;
            return reused;
        }
    }
    HistoryEntry* fresh = allocateSegment();
    if (fresh != nullptr) {
        heldSegments.fetch_add(1, std::memory_order_relaxed);
    }
    return fresh;
}

bool SampleHistory::append(const OutputSample& sample) noexcept
{
    const std::int64_t n = count.load(std::memory_order_relaxed);
    const std::int64_t segmentIndex = n / kSegmentSize;
    const std::int64_t offset = n % kSegmentSize;
    if (!sealed && offset == 0) {
        if (segmentIndex >= segmentSlots) {
            sealed = true;
        } else if (HistoryEntry* segment = segmentForNext(segmentIndex)) {
            directory[static_cast<std::size_t>(segmentIndex)] = segment;
        } else {
            sealed = true;
        }
    }
    if (sealed) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    HistoryEntry* entry = directory[static_cast<std::size_t>(segmentIndex)] + offset;
    *entry = HistoryEntry::of(sample);
    if (n == 0) {
        *firstEntry = *entry;
        hasFirst.store(true, std::memory_order_release);
    }
    count.store(n + 1, std::memory_order_release);
    return true;
}

const HistoryEntry* SampleHistory::find(std::int64_t index) const noexcept
{
    if (index < oldest() || index >= size()) {
        return nullptr;
    }
    return &(*this)[index];
}

const HistoryEntry* SampleHistory::first() const noexcept
{
    return hasFirst.load(std::memory_order_acquire) ? firstEntry.get() : nullptr;
}

} // namespace ocu
