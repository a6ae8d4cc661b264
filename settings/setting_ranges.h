// SPDX-License-Identifier: GPL-3.0-or-later
// The ranges of the settings values, in one table: the settings reader replaces a value
// outside its range by the default, the Options dialog's track bars span the tuned
// ranges, the camera view's wheel keeps the thresholds inside theirs. A new ranged value
// gets its line here and every user reads it from here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ocu {

template <class T> struct ValueRange
{
    T low;
    T high;

    constexpr bool contains(T value) const { return value >= low && value <= high; }
    constexpr T clamp(T value) const { return std::clamp(value, low, high); }
};

namespace setting_range {

// The largest image side a camera reports; rectangle arithmetic (widths, centres) stays
// far from the int limits.
inline constexpr std::int32_t kMaxPixel = 65535;
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Values a settings file may hold.
inline constexpr ValueRange<std::int32_t> PupilThreshold{0, 255}; // grey level
inline constexpr ValueRange<std::int32_t> RefThreshold{0, 255};   // grey level
inline constexpr ValueRange<std::int32_t> PermissiveAngle{0, 180};
inline constexpr ValueRange<std::int32_t> PermissiveLength{0, kMaxPixel};
inline constexpr ValueRange<std::int32_t> SearchEdgeLength{1, kMaxPixel};
inline constexpr ValueRange<std::int32_t> BlinkThreshold{0, 100}; // percent
inline constexpr ValueRange<std::int32_t> RoiEdge{0, kMaxPixel};
inline constexpr ValueRange<std::int32_t> TransformMode{0, 2};
inline constexpr ValueRange<std::int32_t> TransformModeEnabled{0, 4};
// A camera cannot stream without a buffer.
inline constexpr ValueRange<std::int64_t> StreamBufferCount{1, kInt64Max};
inline constexpr ValueRange<std::int64_t> Binning{1, kInt64Max};
inline constexpr ValueRange<std::int32_t> RegionOffset{0, kMaxPixel};
inline constexpr ValueRange<std::int32_t> ImageSide{0, kMaxPixel};
inline constexpr ValueRange<std::int32_t> Method{0, 2};         // gaze_method values
inline constexpr ValueRange<std::int32_t> NoiseReduction{0, 2}; // noise_reduction values
// A filter length of 0 or less makes the filters output 0.
inline constexpr ValueRange<std::int32_t> FilterLength{1, kMaxPixel};
// Free space eye video leaves on the data disk, MB (0: not watched); up to 1 TB.
inline constexpr ValueRange<std::int32_t> VideoMinFreeMB{0, 1 << 20};
// Memory of the sample history, MB (0: automatic); up to 1 TB. Below kMinHistoryMB a
// value is raised to it.
inline constexpr ValueRange<std::int32_t> HistoryMemoryMB{0, 1 << 20};
inline constexpr std::int32_t kMinHistoryMB = 16;
inline constexpr std::int32_t kAutoHistoryMaxMB = 4096;
// A validation grade's limit, degrees.
inline constexpr ValueRange<double> ValidationLimit{0.0, 90.0};
// The pupil scale: its source's values, mm per pixel (0: none; 1 mm per pixel is far
// beyond any eye camera), and the anatomical eyeball radius, mm.
inline constexpr ValueRange<std::int32_t> PupilScaleSource{0, 2};
inline constexpr ValueRange<double> PupilScaleMmPerPixel{0.0, 1.0};
inline constexpr ValueRange<double> EyeballRadiusMm{5.0, 20.0};
// The ports are 16-bit: 70000 would listen on 4464, -1 on 65535.
inline constexpr ValueRange<std::int32_t> Port{0, 65535};

// The narrower spans the Options dialog's track bars offer an operator, in track bar
// positions (see each row for the value a position stands for).
namespace tuned {
inline constexpr ValueRange<int> PermissiveAngle{1, 10};
inline constexpr ValueRange<int> PermissiveLength{1, 10};
inline constexpr ValueRange<int> SearchEdgeLength{5, 32};
inline constexpr ValueRange<int> MedianHalfWindow{0, 7}; // window 2p + 1 samples
inline constexpr ValueRange<int> MovingAverage{1, 15};
inline constexpr ValueRange<int> FixationRangePixel{1, 10};
inline constexpr ValueRange<int> FixationRangeAngle{1, 10};
inline constexpr ValueRange<int> FixationDurationTenths{1, 10};
inline constexpr ValueRange<int> PassiveCalibSd{1, 10};
// A validation grade's limit in tenths of a degree: 0.1 to 3.0 degrees.
inline constexpr ValueRange<int> ValidationLimitTenths{1, 30};
} // namespace tuned

} // namespace setting_range

} // namespace ocu
