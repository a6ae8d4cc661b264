// SPDX-License-Identifier: GPL-3.0-or-later
// The small-pupil search allocates nothing once the ring's slots have seen frames the
// grid search handles: its first use in a run (a blink, a small pupil) comes after
// findPupilBlob has sized its work areas. The allocation counter replaces operator new
// for the whole executable, so this test stands apart.
#include "imaging/frame_record.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/small_pupil_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace ocu {
namespace {

TEST(SmallPupilSearchAllocation, FirstUseInARunAllocatesNothing)
{
    // Frames rendered beforehand: large pupils (the grid search finds them), then small
    // pupils and closed eyes (the small-pupil search runs).
    constexpr std::size_t kPixels =
        static_cast<std::size_t>(testing::kSmallPupilWidth) * testing::kSmallPupilHeight;
    FrameRecord scratch;
    testing::prepareSmallPupilRecord(scratch);
    std::vector<std::vector<std::uint8_t>> large;
    std::vector<std::vector<std::uint8_t>> small;
    for (std::uint64_t i = 0; i < 12; ++i) {
        testing::renderCase(testing::smallPupilCase(i + 900, false, 16.0, 24.0), scratch);
        large.emplace_back(scratch.image.pixels.get(), scratch.image.pixels.get() + kPixels);
        testing::renderCase(testing::smallPupilCase(i + 900, i % 3 == 0, 4.0, 8.0), scratch);
        small.emplace_back(scratch.image.pixels.get(), scratch.image.pixels.get() + kPixels);
    }

    // A ring of four slots that hand their work areas on, as the capture loop does.
    std::vector<std::unique_ptr<FrameRecord>> ring;
    for (int k = 0; k < 4; ++k) {
        ring.push_back(std::make_unique<FrameRecord>());
        testing::prepareSmallPupilRecord(*ring.back());
    }
    int foundLarge = 0;
    for (std::size_t k = 0; k < large.size(); ++k) {
        FrameRecord& rec = *ring[k % ring.size()];
        rec.takeWorkAreas(*ring[(k + ring.size() - 1) % ring.size()]);
        std::memcpy(rec.image.pixels.get(), large[k].data(), kPixels);
        rec.detectFullFrame();
        foundLarge += rec.pupil.extentX != 0.0 && rec.coarseRegionFound;
    }
    ASSERT_GT(foundLarge, 8) << "the warm-up frames must go through the grid search";

    testing::watchAllocations(std::this_thread::get_id());
    int foundSmall = 0;
    for (std::size_t k = 0; k < small.size(); ++k) {
        FrameRecord& rec = *ring[(k + large.size()) % ring.size()];
        rec.takeWorkAreas(*ring[(k + large.size() + ring.size() - 1) % ring.size()]);
        std::memcpy(rec.image.pixels.get(), small[k].data(), kPixels);
        rec.detectFullFrame();
        foundSmall += rec.pupil.extentX != 0.0 && !rec.coarseRegionFound;
    }
    const long allocations = testing::watchedAllocations();
    testing::watchAllocations(std::thread::id{});
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(foundSmall, 4) << "the small-pupil search must have found some";
}

} // namespace
} // namespace ocu
