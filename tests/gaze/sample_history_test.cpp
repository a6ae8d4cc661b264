// SPDX-License-Identifier: GPL-3.0-or-later
// The segmented history: stable entries, the full directory, and a reader running
// beside the appending thread.
#include "gaze/sample_history.h"

#include "gaze/frame_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ocu {
namespace {

OutputSample numbered(std::int64_t i)
{
    OutputSample s;
    s.sequence = i;
    s.outX = static_cast<double>(i) * 0.5;
    return s;
}

TEST(SampleHistory, EntriesKeepTheirAddressAcrossSegments)
{
    SampleHistory history(4);
    ASSERT_TRUE(history.append(numbered(0)));
    const HistoryEntry* first = &history[0];
    for (std::int64_t i = 1; i < 3 * SampleHistory::kSegmentSize + 5; ++i) {
        ASSERT_TRUE(history.append(numbered(i)));
    }
    EXPECT_EQ(&history[0], first) << "an append moved an existing entry";
    for (std::int64_t i : {std::int64_t{0}, SampleHistory::kSegmentSize - 1,
                           SampleHistory::kSegmentSize, history.size() - 1}) {
        EXPECT_EQ(history[i].sequence, i);
        EXPECT_EQ(history[i].outX, static_cast<double>(i) * 0.5);
    }
    EXPECT_EQ(history.find(history.size()), nullptr);
    EXPECT_EQ(history.find(-1), nullptr);
    ASSERT_NE(history.find(7), nullptr);
    EXPECT_EQ(history.find(7)->sequence, 7);
}

// A full directory must refuse, not write past its end, and stay refusing so that
// entry i remains the sample of sequence i.
TEST(SampleHistory, FullDirectoryRefusesFromThenOn)
{
    SampleHistory history(1);
    EXPECT_EQ(history.capacity(), SampleHistory::kSegmentSize);
    for (std::int64_t i = 0; i < SampleHistory::kSegmentSize; ++i) {
        ASSERT_TRUE(history.append(numbered(i)));
    }
    EXPECT_FALSE(history.append(numbered(SampleHistory::kSegmentSize)));
    EXPECT_FALSE(history.append(numbered(SampleHistory::kSegmentSize + 1)));
    EXPECT_EQ(history.size(), SampleHistory::kSegmentSize);
    EXPECT_EQ(history.droppedCount(), 2);
    EXPECT_EQ(history[history.size() - 1].sequence, SampleHistory::kSegmentSize - 1);
}

TEST(SampleHistory, DefaultDirectoryHoldsDaysAtOneKilohertz)
{
    const SampleHistory history;
    const double days = static_cast<double>(history.capacity()) / 1000.0 / 86400.0;
    EXPECT_GT(days, 7.0);
}

// The capture thread appends while another thread reads every published entry; run
// under the tsan preset this shows any race between append and read.
TEST(SampleHistory, ReaderSeesCompleteEntriesWhileTheWriterAppends)
{
    SampleHistory history(4);
    const std::int64_t total = 2 * SampleHistory::kSegmentSize + 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t i = 0; i < total; ++i) {
            history.append(numbered(i));
        }
        done = true;
    });

    std::int64_t checked = 0;
    std::int64_t mismatches = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (checked < total && std::chrono::steady_clock::now() < deadline) {
        const std::int64_t n = history.size();
        for (; checked < n; ++checked) {
            const HistoryEntry& s = history[checked];
            mismatches += (s.sequence != checked || s.outX != checked * 0.5) ? 1 : 0;
        }
        if (done && checked == history.size()) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(checked, total);
    EXPECT_EQ(mismatches, 0);
}

// The dropped-frame count of the status line and status bar: gaps between consecutive
// camera frame ids, only as far as the published sequence and the stored entries go.
TEST(FrameCounter, CountsFrameIdGapsUpToThePublishedSequence)
{
    SampleHistory history(1);
    for (std::int64_t id : {10, 11, 14, 15, 15, 20}) {
        OutputSample s;
        s.cameraFrameId = id;
        ASSERT_TRUE(history.append(s));
    }
    FrameCounter counter;
    counter.advance(history, 2); // 10, 11, 14: 12 and 13 are missing
    EXPECT_EQ(counter.seen, 3);
    EXPECT_EQ(counter.dropped, 2);
    counter.advance(history, 2); // nothing new is counted twice
    EXPECT_EQ(counter.dropped, 2);
    counter.advance(history, 40); // a repeated id is no gap; 16 to 19 are
    EXPECT_EQ(counter.seen, 6);
    EXPECT_EQ(counter.dropped, 6);
}

} // namespace
} // namespace ocu
