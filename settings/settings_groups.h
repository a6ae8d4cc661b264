// SPDX-License-Identifier: GPL-3.0-or-later
// Every operator setting of the tracker, in seven groups under OcuParam. Field names
// are the element names of the settings file; construction gives the defaults.
#pragma once

#include "gaze_model/gaze_transforms.h"

#include <array>
#include <cstdint>
#include <string>

namespace ocu {

// The platform rectangle record, image pixels.
struct tagRECT
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct ImgProc_Parameter
{
    std::int32_t PupilThreshold = 36;  // grey level
    std::int32_t RefThreshold = 240;   // grey level
    std::int32_t PermissiveAngle = 3;  // degrees
    std::int32_t PermissiveLength = 3; // pixels
    bool IsTopAcquisition = true;
    bool IsBottomAcquisition = true;
    bool IsGleaningAcquisition = true;
    bool IsMovingROI = false;
    bool IsUsePreviousImage = true;
    std::int32_t SearchEdgeLength = 16; // pixels
    std::int32_t BlinkThreshold = 50;   // percent
    tagRECT roi;                        // all zero: "whole image", set at capture start
    pc_param pc;
    pr_param pr;
    rc_param rc;
    // When the 3-pixel grid search finds no dark region large enough, look for a small
    // pupil on a finer grid (semi-minor axis down to 4 pixels).
    bool IsSmallPupilSearch = true;
};

// Camera node values. Strings are the symbolic names of enumeration entries.
struct SPINNAKER_CAMERA_PARAM
{
    std::string SerialNumber;
    std::string DeviceModelName;
    std::string StreamBufferHandlingMode = "NewestOnly";
    std::string StreamBufferCountMode = "Manual";
    std::int64_t StreamBufferCount = 10;
    std::string AdcBitDepth = "Bit8";
    std::string PixelFormat = "Mono8";
    std::string BinningSelector = "All";
    std::int64_t BinningH = 1;
    std::int64_t BinningV = 1;
    std::int32_t OffsetX = 0;
    std::int32_t OffsetY = 0;
    std::int32_t w = 0; // image width for the whole program
    std::int32_t h = 0; // image height
    std::string AcquisitionMode = "Continuous";
    bool AcquisitionFrameRateEnable = true;
    std::string AcquisitionFrameRateAuto = "Continuous";
    double AcquisitionFrameRate = 0.0;
    std::string pgrExposureCompensationAuto = "Continuous";
    double pgrExposureCompensation = 0.0;
    std::string ExposureMode = "Timed";
    std::string ExposureAuto = "Off";
    double ExposureTime = 1000.0;
    std::string GainAuto = "Off";
    double Gain = 0.0;
    std::string BlackLevelSelector = "All"; // not stored in the settings file
    double BlackLevel = 0.0;
    bool GammaEnable = true;
    double Gamma = 1.0;
};

// Overlay switches of the camera view.
struct CameraView_Parameter
{
    bool IsPupilOutline = true;
    bool IsPupilCenter = true;
    bool IsUnderThreshold = true;
    bool IsPupilEdge = true;
    bool IsRoi = true;
    bool IsInformation = true;
    bool IsMirrorImage = false;
    bool IsMinorAxis = false;
    bool IsReflection = true;
};

struct Calibration_Parameter
{
    static constexpr int kTargets = 9;
    static constexpr int kMapValues = 5; // values per target row of the object map

    double PassiveCalibSd = 5.0;                     // degrees
    std::array<double, kTargets * kMapValues> map{}; // the object map table
    std::array<PointData, kTargets> pd{};            // per-target calibration record
    bool mapPosition = true;                         // true "Position", false "Angle"
    double FixationRangePixel = 3.0;
    double FixationRangeAngle = 1.0; // degrees
    double FixationDuration = 0.5;   // seconds
    // The validation grade's limits, degrees: GOOD below both good limits (mean error
    // over the targets, worst target), FAIR below both fair limits, POOR otherwise.
    double ValidationGoodMean = 0.5;
    double ValidationGoodWorst = 1.0;
    double ValidationFairMean = 1.0;
    double ValidationFairWorst = 1.5;
    // The pupil scale (see gaze_model/pupil_size.h): mm per image pixel (0: none), its
    // source (0 none, 1 artificial pupil, 2 eye model), the camera region's size and
    // binning it was measured with and when; and the anatomical eyeball radius, mm,
    // that the eye-model scale rests on.
    double PupilScaleMmPerPixel = 0.0;
    std::int32_t PupilScaleSource = 0;
    std::int32_t PupilScaleWidth = 0;
    std::int32_t PupilScaleHeight = 0;
    std::int32_t PupilScaleBinningH = 1;
    std::int32_t PupilScaleBinningV = 1;
    // YYYYMMDDhhmmss, local time (0: none); a number, so that the GUI ticks' copies of
    // this group stay free of allocation.
    std::int64_t PupilScaleDate = 0;
    double EyeballRadiusMm = 12.0;
};

// Values of Output_Parameter::method. Stored as a plain int, so a hand-edited file can
// hold any other value; readers treat unknown values as "no output".
namespace gaze_method {
constexpr std::int32_t PupilCenter = 0;      // pc, "Head fixed(Pupil Center)"
constexpr std::int32_t PupilReflection = 1;  // pr, "Head free"
constexpr std::int32_t ReflectionCenter = 2; // rc, "Head fixed(Corneal eflection)"
} // namespace gaze_method

// Values of Output_Parameter::nr_mode.
namespace noise_reduction {
constexpr std::int32_t None = 0;
constexpr std::int32_t MovingAverage = 1;
constexpr std::int32_t Median = 2;
} // namespace noise_reduction

// Memory order differs from the file order (method, IsAutoMode, IsSave, IsSaveDev,
// nr_mode, mv_num, me_num, Flip).
struct Output_Parameter
{
    std::int32_t method = gaze_method::PupilReflection;
    std::int32_t nr_mode = noise_reduction::None;
    std::int32_t mv_num = 10; // moving-average window, frames
    std::int32_t me_num = 11; // median window, frames
    bool IsAutoMode = true;
    bool IsSave = true;
    bool IsSaveDev = false;
    XY_double Flip{-1.0, -1.0};
    // Free space, in MB, that eye video leaves on the data disk: below it the video
    // stops so that the gaze, event and calibration rows can still be written. 0: not
    // watched. Written after Flip; files without it read the default.
    std::int32_t VideoMinFreeMB = 256;
    // Memory the sample history may take, MB; past it the oldest samples (already in the
    // data files) are released. 0: automatic, a quarter of the machine's memory, at most
    // 4096 MB (historyMemoryBytes() in gaze/sample_history.h). Written after
    // VideoMinFreeMB; files without it read the default.
    std::int32_t HistoryMemoryMB = 0;
};

// Memory order keeps name before model; the file writes model first.
struct Dac_Parameter
{
    std::wstring name = L"DAC_BOARD_001";
    std::wstring model = L"1608";
    std::wstring failuremode = L"HOLD"; // "MAX", "ZERO", "MIN" or "HOLD"
    double pixel_h = 50.0;              // percent of image width at 0 V
    double pixel_v = 50.0;
    double pixel_amp = 10.0; // pixels per volt
    double cam_h = 0.0;      // degrees at 0 V
    double cam_v = 0.0;
    double cam_amp = 6.0; // degrees per volt
    double obj_h = 0.0;
    double obj_v = 0.0;
    double obj_amp = 6.0;
    double pupil = 0.0;      // volts at pupil size 0
    double pupil_amp = 32.0; // pixels per volt
    bool IsHalf = false;     // outputs limited to +/-5 V
};

struct Nio_Parameter
{
    std::int32_t tcp_port = 50001;
    std::int32_t udp_int_port = 50002;
    std::int32_t udp_str_port = 50003;
};

// The root record of the settings file.
struct OcuParam
{
    ImgProc_Parameter imgProc;
    SPINNAKER_CAMERA_PARAM camera;
    CameraView_Parameter cameraView;
    Calibration_Parameter calibration;
    Output_Parameter output;
    Dac_Parameter dac;
    Nio_Parameter nio;
};

} // namespace ocu
