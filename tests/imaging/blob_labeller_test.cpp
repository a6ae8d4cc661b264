// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/frame_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocu {
namespace {

// Labels a grid drawn as text ('#' foreground), visiting cells in row-major order as the
// detectors do.
void labelPicture(BlobLabeller& labels, const std::vector<std::string>& picture)
{
    const auto rows = static_cast<std::int32_t>(picture.size());
    const auto cols = static_cast<std::int32_t>(picture[0].size());
    labels.reset(cols, rows);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < cols; ++c) {
            if (picture[r][c] == '#') {
                labels.mark(c, r);
            } else {
                labels.grid[c + r * cols] = 0;
            }
        }
    }
}

std::int32_t cell(const BlobLabeller& labels, std::int32_t c, std::int32_t r)
{
    return labels.grid[c + r * labels.cols];
}

TEST(BlobLabeller, UShapeArmsMergeAtTheJoiningRow)
{
    BlobLabeller labels;
    labelPicture(labels, {"#...#", //
                          "#...#", //
                          "##..#", //
                          "#####"});
    // The arms get labels 1 and 2; the bottom row merges them.
    ASSERT_EQ(labels.labelCount, 2);
    const std::int32_t survivor = cell(labels, 0, 0);
    const std::int32_t removed = survivor == 1 ? 2 : 1;
    // When (4,3) joins, the left part (arm and bottom row) has 9 cells and the right arm
    // 3: the larger survives whichever side it comes from.
    EXPECT_EQ(survivor, 1);
    const BlobBox& box = labels.boxes[survivor];
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 4);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.bottom, 3);
    EXPECT_EQ(box.area, 12);
    EXPECT_EQ(labels.boxes[removed].area, 0);
    for (std::int32_t r = 0; r < 4; ++r) {
        for (std::int32_t c = 0; c < 5; ++c) {
            SCOPED_TRACE(testing::Message() << "cell " << c << "," << r);
            EXPECT_TRUE(cell(labels, c, r) == 0 || cell(labels, c, r) == survivor);
        }
    }
}

TEST(BlobLabeller, EqualAreasKeepTheLabelMetFirst)
{
    // Cell (1,1) joins label 2 from the left (area 1 + itself = 2), then meets label 1
    // from above (area 2): on equal areas the upper label is removed.
    BlobLabeller labels;
    labelPicture(labels, {".##", //
                          "##."});
    ASSERT_EQ(labels.labelCount, 2);
    EXPECT_EQ(cell(labels, 1, 0), 2);
    EXPECT_EQ(cell(labels, 2, 0), 2);
    EXPECT_EQ(cell(labels, 0, 1), 2);
    EXPECT_EQ(cell(labels, 1, 1), 2);
    EXPECT_EQ(labels.boxes[2].area, 4);
    EXPECT_EQ(labels.boxes[1].area, 0);
    // The removed label keeps its box.
    EXPECT_EQ(labels.boxes[1].left, 1);
    EXPECT_EQ(labels.boxes[1].right, 2);
}

TEST(BlobLabeller, LargerUpperLabelSurvivesAndRelabelsTheCurrentCell)
{
    BlobLabeller labels;
    labelPicture(labels, {"..###", //
                          "##.#."});
    // (3,1) comes from above (label 1, area 4 after it). (0,1),(1,1) are label 2 of
    // area 2 and never touch label 1: two labels stay.
    EXPECT_EQ(labels.labelCount, 2);
    EXPECT_EQ(labels.boxes[1].area, 4);
    EXPECT_EQ(labels.boxes[2].area, 2);

    labelPicture(labels, {"..###", //
                          "####."});
    // (2,1) joins label 2 (area 3) from the left, then meets label 1 (area 3) from
    // above: equal, label 1 removed. (3,1) then reads label 2 on both sides.
    EXPECT_EQ(labels.boxes[2].area, 7);
    EXPECT_EQ(labels.boxes[1].area, 0);
    EXPECT_EQ(cell(labels, 2, 0), 2);
    EXPECT_EQ(cell(labels, 3, 1), 2);
}

TEST(BlobLabeller, DiagonalCellsStaySeparate)
{
    BlobLabeller labels;
    labelPicture(labels, {"#.", //
                          ".#"});
    EXPECT_EQ(labels.labelCount, 2);
    EXPECT_EQ(labels.boxes[1].area, 1);
    EXPECT_EQ(labels.boxes[2].area, 1);
}

TEST(BlobLabeller, SingleCellGridHasRoomForItsLabel)
{
    // Label 1 on a one-cell grid must index a box entry beyond capacity 1.
    BlobLabeller labels;
    labelPicture(labels, {"#"});
    EXPECT_EQ(labels.labelCount, 1);
    EXPECT_EQ(labels.boxes[1].area, 1);
}

TEST(BlobLabeller, CapacityOnlyGrowsAndResetRestartsLabels)
{
    BlobLabeller labels;
    labels.reset(10, 10);
    EXPECT_EQ(labels.capacity, 100);
    const std::int32_t* grid = labels.grid.get();
    labels.reset(5, 4);
    EXPECT_EQ(labels.capacity, 100);
    EXPECT_EQ(labels.grid.get(), grid) << "a smaller grid reuses the buffers";
    EXPECT_EQ(labels.cols, 5);
    EXPECT_EQ(labels.rows, 4);
    labels.mark(0, 0);
    labels.reset(5, 4);
    EXPECT_EQ(labels.labelCount, 0);
    labels.reset(20, 10);
    EXPECT_EQ(labels.capacity, 200);
}

TEST(BlobLabeller, ClearRowForgetsLabelsOfAnEarlierPass)
{
    // clearRow() skips rows it knows to be empty; a row that held labels in the previous
    // pass must still read as background, or a new cell below would join a ghost.
    BlobLabeller labels;
    labels.reset(3, 2);
    labels.clearRow(0);
    labels.mark(1, 0);
    labels.clearRow(1);
    labels.reset(3, 2);
    labels.clearRow(0);
    labels.clearRow(1);
    labels.mark(1, 1);
    EXPECT_EQ(labels.grid[1], 0);
    EXPECT_EQ(labels.labelCount, 1);
    EXPECT_EQ(labels.boxes[1].top, 1);

    // After a change of layout every row is cleared again.
    labels.reset(2, 3);
    for (std::int32_t r = 0; r < 3; ++r) {
        labels.clearRow(r);
    }
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(labels.grid[i], 0) << i;
    }
}

} // namespace
} // namespace ocu
