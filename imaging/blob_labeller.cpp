// SPDX-License-Identifier: GPL-3.0-or-later
// BlobLabeller: one-pass 4-connected labelling with box-bounded merges.
#include "imaging/frame_record.h"

#include <algorithm>
#include <cstring>

namespace ocu {

// Groups marked grid cells into blobs, keeping a box and an area for each label. After reset, each
// row is cleared before its cells are marked, rows from top to bottom and cells from left to
// right, because mark looks only at the left and upper neighbours. When these carry different
// labels, merge folds one into the other. Reset does not wipe the grid: rowDirty tells clearRow
// which rows hold old labels.
void BlobLabeller::reset(std::int32_t newCols, std::int32_t newRows)
{
    if (newCols != cols || newRows != rows) {
        const std::int64_t cells = static_cast<std::int64_t>(std::max(newCols, 0)) *
                                   static_cast<std::int64_t>(std::max(newRows, 0));
        if (cells > capacity) {
            capacity = static_cast<std::int32_t>(cells);
            // Label 0 means an empty cell, so labels start at 1 and need one slot more than there
            // are cells.
            boxes = std::make_unique<BlobBox[]>(static_cast<std::size_t>(capacity) + 1);
            grid = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(capacity));
            // Sized by cells, not rows, because a later layout within the same capacity may be a
            // single column.
            rowDirty = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
        } else if (rowDirty && newRows > 0) {
            // The old contents read under the new layout are unknown.
            std::memset(rowDirty.get(), 1, static_cast<std::size_t>(newRows));
        }
        cols = newCols;
        rows = newRows;
    }
    labelCount = 0;
}

void BlobLabeller::clearRow(std::int32_t row)
{
    if (rowDirty[row] != 0) {
        std::memset(grid.get() + static_cast<std::ptrdiff_t>(row) * cols, 0,
                    static_cast<std::size_t>(cols) * sizeof(std::int32_t));
        rowDirty[row] = 0;
    }
}

void BlobLabeller::mark(std::int32_t col, std::int32_t row)
{
    const std::int32_t i = col + row * cols;
    // Without the column test, column 0 would read the last cell of the row above.
    const std::int32_t neighbours[2] = {col > 0 ? grid[i - 1] : 0, row > 0 ? grid[i - cols] : 0};
    std::int32_t d = 0;
    for (const std::int32_t label : neighbours) {
        if (label == 0) {
            continue;
        }
        if (d == 0) {
            // Left and top cannot change, as the neighbour's box already reaches this column and
            // an earlier or equal row. The box grows before any merge so that merge's scan covers
            // this cell.
            BlobBox& box = boxes[label];
            ++box.area;
            box.bottom = row;
            box.right = std::max(box.right, col);
            grid[i] = label;
            d = label;
        } else if (label != d) {
            // d keeps its value even when it is the label removed: the merge has
            // already rewritten this cell, and no later step reads d.
            merge(label, d);
        }
    }
    if (d == 0) {
        ++labelCount;
        grid[i] = labelCount;
        boxes[labelCount] = BlobBox{col, col, row, row, 1};
    }
    rowDirty[row] = 1;
}

std::int32_t BlobLabeller::merge(std::int32_t a, std::int32_t b)
{
    // The smaller label is removed; on equal areas a goes and b survives.
    std::int32_t removed = a;
    std::int32_t survivor = b;
    if (boxes[a].area > boxes[b].area) {
        removed = b;
        survivor = a;
    }
    BlobBox& keep = boxes[survivor];
    BlobBox& gone = boxes[removed];
    keep.left = std::min(keep.left, gone.left);
    keep.top = std::min(keep.top, gone.top);
    keep.right = std::max(keep.right, gone.right);
    keep.bottom = std::max(keep.bottom, gone.bottom);
    keep.area += gone.area;
    // The removed label keeps its number with area 0; labelCount does not shrink.
    gone.area = 0;
    // The removed label's cells all lie inside its own box, so the rest of the grid need not be
    // scanned.
    for (std::int32_t r = gone.top; r <= gone.bottom; ++r) {
        std::int32_t* line = grid.get() + static_cast<std::ptrdiff_t>(r) * cols;
        for (std::int32_t c = gone.left; c <= gone.right; ++c) {
            if (line[c] == removed) {
                line[c] = survivor;
            }
        }
    }
    return survivor;
}

} // namespace ocu
