// SPDX-License-Identifier: GPL-3.0-or-later
// The run's sample history: one OutputSample per processed frame, appended by the
// capture thread and read by index on other threads without a lock.
#pragma once

#include "gaze/output_sample.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ocu {

// A segmented array whose entries never move once appended. Segments of kSegmentSize
// samples are allocated as the history grows; their addresses sit in a directory that
// is allocated whole at construction, so an append never relocates anything a reader
// may hold.
//
// Threads: append() on the capture thread only. Any thread may read entries
// 0 .. size() - 1; size() is published with release order after the entry is complete.
// Readers that go by the published lastSequence instead (which the capture loop writes
// under stateMutex after processFrame returns) are synchronised by that lock, but must
// still stop at size() - 1: once the history is full (or memory ran out) it stops
// growing while sequence numbers go on.
//
// Memory: sizeof(OutputSample) per entry plus the directory (one pointer per segment).
class SampleHistory
{
public:
    static constexpr std::int64_t kSegmentSize = 4096;
    // 2^18 segments of 4096 entries: 2^30 samples, over 12 days at 1000 Hz. The
    // directory itself costs 2 MiB.
    static constexpr std::int64_t kDefaultSegmentCount = std::int64_t{1} << 18;

    explicit SampleHistory(std::int64_t segmentCount = kDefaultSegmentCount);
    ~SampleHistory();
    SampleHistory(const SampleHistory&) = delete;
    SampleHistory& operator=(const SampleHistory&) = delete;

    // Capture thread only. Copies `sample` to the end. Allocates only when a new segment
    // starts and never throws. Returns false when the sample was not stored: the
    // directory is full, or a segment could not be allocated. After the first refusal
    // the history is sealed and refuses every later sample too, so that entry i is
    // always the sample of sequence i.
    bool append(const OutputSample& sample) noexcept;

    // Number of complete entries; safe from any thread.
    std::int64_t size() const noexcept { return count.load(std::memory_order_acquire); }
    bool empty() const noexcept { return size() == 0; }
    // Entries the directory can ever hold.
    std::int64_t capacity() const noexcept { return segmentSlots * kSegmentSize; }
    // Samples refused since the history was sealed.
    std::int64_t droppedCount() const noexcept { return dropped.load(std::memory_order_relaxed); }

    // Entry i; requires 0 <= i < size().
    const OutputSample& operator[](std::int64_t index) const noexcept
    {
        return directory[static_cast<std::size_t>(index / kSegmentSize)]
                        [static_cast<std::size_t>(index % kSegmentSize)];
    }
    // Entry i, or null when i is outside 0 .. size() - 1.
    const OutputSample* find(std::int64_t index) const noexcept;

private:
    std::int64_t segmentSlots = 0;
    std::unique_ptr<OutputSample*[]> directory; // written by the capture thread only
    std::atomic<std::int64_t> count{0};
    std::atomic<std::int64_t> dropped{0};
    bool sealed = false; // capture thread only
};

} // namespace ocu
