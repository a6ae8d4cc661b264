// SPDX-License-Identifier: GPL-3.0-or-later
// The run's sample history: one packed HistoryEntry per processed frame, appended by the
// capture thread and read by index on other threads without a lock; bounded by a memory
// limit past which the oldest segments are released.
#pragma once

#include "gaze/history_entry.h"
#include "gaze/output_sample.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ocu {

// A segmented array whose entries never move once appended. Segments of kSegmentSize
// entries are allocated as the history grows; their addresses sit in a directory that
// is allocated whole at construction, so an append never relocates anything a reader
// may hold.
//
// Threads: append() on the capture thread only. Any thread may read entries
// oldest() .. size() - 1; size() is published with release order after the entry is
// complete. Readers that go by the published lastSequence instead (which the capture
// loop writes under stateMutex after processFrame returns) are synchronised by that lock,
// but must still stop at size() - 1: once the history is full (or memory ran out) it
// stops growing while sequence numbers go on.
//
// Memory limit: when a new segment would take the history past its limit, the capture
// thread releases the oldest segments first: oldest() moves past them and they wait in
// a quarantine until at least kReleaseGrace has passed, then the capture thread reuses
// them for new entries (so a history at its limit allocates nothing). A reader that
// read oldest() therefore has that long to finish with the entries above it; every
// reader reaching back must check oldest() and treat what lies below as gone. Entries at
// or above the hold (holdFrom(), the data recorder's next unwritten row) are never
// released: a recorder that cannot write keeps its rows in memory past the limit.
// Entry 0 stays available as first() for the whole run (the data files' time origin).
// The history's memory limit in bytes for the setting HistoryMemoryMB (MB; 0: automatic,
// a quarter of `physicalBytes`, at most 4096 MB; never below 16 MB).
std::int64_t historyMemoryBytes(std::int32_t settingMB, std::int64_t physicalBytes) noexcept;

class SampleHistory
{
public:
    static constexpr std::int64_t kSegmentSize = 4096;
    static constexpr std::size_t kSegmentBytes =
        sizeof(HistoryEntry) * static_cast<std::size_t>(kSegmentSize);
    // 2^18 segments of 4096 entries: 2^30 samples, over 12 days at 1000 Hz. The
    // directory itself costs 2 MiB.
    static constexpr std::int64_t kDefaultSegmentCount = std::int64_t{1} << 18;
    // Released segments are reused no sooner than this (setReleaseGrace).
    static constexpr std::chrono::milliseconds kReleaseGrace{2000};
    // A limit below this many segments is raised to it.
    static constexpr std::int64_t kMinSegments = 3;
    // Released segments waiting for their grace to pass, at most.
    // (At an unpaced 500000 samples per second, two seconds are 245 segments.)
    static constexpr std::size_t kQuarantineSlots = 4096;

    explicit SampleHistory(std::int64_t segmentCount = kDefaultSegmentCount);
    ~SampleHistory();
    SampleHistory(const SampleHistory&) = delete;
    SampleHistory& operator=(const SampleHistory&) = delete;

    // Capture thread only. Packs `sample` and adds it at the end. Allocates only when a
    // new segment starts and no released one can be reused; never throws, never waits.
    // Returns false when the sample was not stored: the directory is full, or a segment
    // could not be allocated. After the first refusal the history is sealed and refuses
    // every later sample too, so that entry i is always the sample of sequence i.
    bool append(const OutputSample& sample) noexcept;

    // Number of entries ever appended (the next entry's index); safe from any thread.
    std::int64_t size() const noexcept { return count.load(std::memory_order_acquire); }
    bool empty() const noexcept { return size() == 0; }
    // The first entry still held; 0 until the memory limit released a segment. Always a
    // multiple of kSegmentSize.
    std::int64_t oldest() const noexcept { return firstHeld.load(std::memory_order_acquire); }
    // Entries the directory can ever hold.
    std::int64_t capacity() const noexcept { return segmentSlots * kSegmentSize; }
    // Samples refused since the history was sealed.
    std::int64_t droppedCount() const noexcept { return dropped.load(std::memory_order_relaxed); }

    // Entry i; requires oldest() <= i < size().
    const HistoryEntry& operator[](std::int64_t index) const noexcept
    {
        return directory[static_cast<std::size_t>(index / kSegmentSize)]
                        [static_cast<std::size_t>(index % kSegmentSize)];
    }
    // Entry i, or null when i is outside oldest() .. size() - 1.
    const HistoryEntry* find(std::int64_t index) const noexcept;
    // Entry 0, kept for the whole run; null before the first append.
    const HistoryEntry* first() const noexcept;

    // The memory the entries may take, bytes; 0 or less: no limit. Any thread; takes
    // effect when the next segment starts.
    void setMemoryLimit(std::int64_t bytes) noexcept
    {
        limitBytes.store(bytes, std::memory_order_relaxed);
    }
    // For tests and benchmarks that cannot wait kReleaseGrace. Before the first append.
    void setReleaseGrace(std::chrono::steady_clock::duration grace) noexcept
    {
        releaseGrace = grace;
    }
    // Bytes of segment storage held now (in use and waiting for reuse).
    std::int64_t heldBytes() const noexcept
    {
        return heldSegments.load(std::memory_order_relaxed) *
               static_cast<std::int64_t>(kSegmentBytes);
    }
    // Entries from `index` on must not be released (they are not yet on disk). The data
    // recorder's thread raises it as rows reach the files; without a call nothing is held.
    // Any thread; const because it is a reader's declaration, not a change of the entries.
    void holdFrom(std::int64_t index) const noexcept
    {
        hold.store(index, std::memory_order_release);
    }
    std::int64_t heldFrom() const noexcept { return hold.load(std::memory_order_acquire); }

private:
    struct Released
    {
        HistoryEntry* segment = nullptr;
        std::chrono::steady_clock::time_point at{};
    };

    HistoryEntry* segmentForNext(std::int64_t segmentIndex) noexcept;
    void releaseOldest(std::int64_t segmentIndex) noexcept;

    std::int64_t segmentSlots = 0;
    std::unique_ptr<HistoryEntry*[]> directory; // written by the capture thread only
    std::atomic<std::int64_t> count{0};
    std::atomic<std::int64_t> firstHeld{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> limitBytes{0};
    std::atomic<std::int64_t> heldSegments{0};
    mutable std::atomic<std::int64_t> hold{INT64_MAX};
    std::unique_ptr<HistoryEntry> firstEntry; // allocated at construction
    std::atomic<bool> hasFirst{false};
    // Capture thread only: the released segments, oldest first, in a fixed ring.
    std::unique_ptr<Released[]> quarantine;
    std::size_t quarantineHead = 0;
    std::size_t quarantineCount = 0;
    std::chrono::steady_clock::duration releaseGrace = kReleaseGrace;
    bool sealed = false;
};

} // namespace ocu
