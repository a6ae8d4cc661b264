// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh OcuParam holds the documented defaults; these are what a first run writes.
#include "settings/settings_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace ocu {
namespace {

using Value = std::variant<long long, double, bool, std::string, std::wstring>;

struct Expectation
{
    const char* field;
    Value actual;
    Value expected;
};

std::vector<Expectation> transformExpectations(const char* name, const trans_param& t)
{
    std::vector<Expectation> rows;
    for (double v : t.tr) {
        rows.push_back({name, v, 0.0});
    }
    rows.push_back({name, t.exprate, 0.0});
    rows.push_back({name, t.offset_ax, 0.0});
    rows.push_back({name, t.offset_ay, 0.0});
    rows.push_back({name, t.rotation_cos, 1.0});
    rows.push_back({name, t.rotation_sin, 0.0});
    rows.push_back({name, t.origin_ax, 0.0});
    rows.push_back({name, t.origin_ay, 0.0});
    rows.push_back({name, static_cast<long long>(t.mode), 0LL});
    rows.push_back({name, static_cast<long long>(t.mode_enabled), 0LL});
    return rows;
}

TEST(SettingsGroups, FreshRecordHoldsEveryDefault)
{
    const OcuParam p;
    const auto i = [](auto v) { return static_cast<long long>(v); };
    std::vector<Expectation> rows = {
        {"PupilThreshold", i(p.imgProc.PupilThreshold), 36LL},
        {"RefThreshold", i(p.imgProc.RefThreshold), 240LL},
        {"PermissiveAngle", i(p.imgProc.PermissiveAngle), 3LL},
        {"PermissiveLength", i(p.imgProc.PermissiveLength), 3LL},
        {"IsTopAcquisition", p.imgProc.IsTopAcquisition, true},
        {"IsBottomAcquisition", p.imgProc.IsBottomAcquisition, true},
        {"IsGleaningAcquisition", p.imgProc.IsGleaningAcquisition, true},
        {"IsMovingROI", p.imgProc.IsMovingROI, false},
        {"IsUsePreviousImage", p.imgProc.IsUsePreviousImage, true},
        {"SearchEdgeLength", i(p.imgProc.SearchEdgeLength), 16LL},
        {"BlinkThreshold", i(p.imgProc.BlinkThreshold), 50LL},
        {"roi.left", i(p.imgProc.roi.left), 0LL},
        {"roi.top", i(p.imgProc.roi.top), 0LL},
        {"roi.right", i(p.imgProc.roi.right), 0LL},
        {"roi.bottom", i(p.imgProc.roi.bottom), 0LL},
        {"pc.ox", p.imgProc.pc.ox, 0.0},
        {"pc.oy", p.imgProc.pc.oy, 0.0},
        {"pc.radius", p.imgProc.pc.radius, 0.0},
        {"pc.radius_sd", p.imgProc.pc.radius_sd, 0.0},
        {"pr.offx", p.imgProc.pr.offx, 0.0},
        {"pr.offy", p.imgProc.pr.offy, 0.0},
        {"pr.pcl", p.imgProc.pr.pcl, 0.0},
        {"rc.ox", p.imgProc.rc.ox, 0.0},
        {"rc.radius", p.imgProc.rc.radius, 0.0},
        {"rc.offx", p.imgProc.rc.offx, 0.0},
        {"rc.offy", p.imgProc.rc.offy, 0.0},

        {"SerialNumber", p.camera.SerialNumber, std::string()},
        {"DeviceModelName", p.camera.DeviceModelName, std::string()},
        {"StreamBufferHandlingMode", p.camera.StreamBufferHandlingMode, std::string("NewestOnly")},
        {"StreamBufferCountMode", p.camera.StreamBufferCountMode, std::string("Manual")},
        {"StreamBufferCount", i(p.camera.StreamBufferCount), 10LL},
        {"AdcBitDepth", p.camera.AdcBitDepth, std::string("Bit8")},
        {"PixelFormat", p.camera.PixelFormat, std::string("Mono8")},
        {"BinningSelector", p.camera.BinningSelector, std::string("All")},
        {"BinningH", i(p.camera.BinningH), 1LL},
        {"BinningV", i(p.camera.BinningV), 1LL},
        {"OffsetX", i(p.camera.OffsetX), 0LL},
        {"OffsetY", i(p.camera.OffsetY), 0LL},
        {"w", i(p.camera.w), 0LL},
        {"h", i(p.camera.h), 0LL},
        {"AcquisitionMode", p.camera.AcquisitionMode, std::string("Continuous")},
        {"AcquisitionFrameRateEnable", p.camera.AcquisitionFrameRateEnable, true},
        {"AcquisitionFrameRateAuto", p.camera.AcquisitionFrameRateAuto, std::string("Continuous")},
        {"AcquisitionFrameRate", p.camera.AcquisitionFrameRate, 0.0},
        {"pgrExposureCompensationAuto", p.camera.pgrExposureCompensationAuto,
         std::string("Continuous")},
        {"pgrExposureCompensation", p.camera.pgrExposureCompensation, 0.0},
        {"ExposureMode", p.camera.ExposureMode, std::string("Timed")},
        {"ExposureAuto", p.camera.ExposureAuto, std::string("Off")},
        {"ExposureTime", p.camera.ExposureTime, 1000.0},
        {"GainAuto", p.camera.GainAuto, std::string("Off")},
        {"Gain", p.camera.Gain, 0.0},
        {"BlackLevelSelector", p.camera.BlackLevelSelector, std::string("All")},
        {"BlackLevel", p.camera.BlackLevel, 0.0},
        {"GammaEnable", p.camera.GammaEnable, true},
        {"Gamma", p.camera.Gamma, 1.0},

        {"IsPupilOutline", p.cameraView.IsPupilOutline, true},
        {"IsPupilCenter", p.cameraView.IsPupilCenter, true},
        {"IsUnderThreshold", p.cameraView.IsUnderThreshold, true},
        {"IsPupilEdge", p.cameraView.IsPupilEdge, true},
        {"IsRoi", p.cameraView.IsRoi, true},
        {"IsInformation", p.cameraView.IsInformation, true},
        {"IsMirrorImage", p.cameraView.IsMirrorImage, false},
        {"IsMinorAxis", p.cameraView.IsMinorAxis, false},
        {"IsReflection", p.cameraView.IsReflection, true},

        {"PassiveCalibSd", p.calibration.PassiveCalibSd, 5.0},
        {"map size", i(p.calibration.map.size()), 45LL},
        {"pd size", i(p.calibration.pd.size()), 9LL},
        {"mapPosition", p.calibration.mapPosition, true},
        {"FixationRangePixel", p.calibration.FixationRangePixel, 3.0},
        {"FixationRangeAngle", p.calibration.FixationRangeAngle, 1.0},
        {"FixationDuration", p.calibration.FixationDuration, 0.5},

        {"method", i(p.output.method), 1LL},
        {"IsAutoMode", p.output.IsAutoMode, true},
        {"IsSave", p.output.IsSave, true},
        {"IsSaveDev", p.output.IsSaveDev, false},
        {"nr_mode", i(p.output.nr_mode), 0LL},
        {"mv_num", i(p.output.mv_num), 10LL},
        {"me_num", i(p.output.me_num), 11LL},
        {"Flip.x", p.output.Flip.x, -1.0},
        {"Flip.y", p.output.Flip.y, -1.0},

        {"model", p.dac.model, std::wstring(L"1608")},
        {"name", p.dac.name, std::wstring(L"DAC_BOARD_001")},
        {"failuremode", p.dac.failuremode, std::wstring(L"HOLD")},
        {"pixel_h", p.dac.pixel_h, 50.0},
        {"pixel_v", p.dac.pixel_v, 50.0},
        {"pixel_amp", p.dac.pixel_amp, 10.0},
        {"cam_h", p.dac.cam_h, 0.0},
        {"cam_v", p.dac.cam_v, 0.0},
        {"cam_amp", p.dac.cam_amp, 6.0},
        {"obj_h", p.dac.obj_h, 0.0},
        {"obj_v", p.dac.obj_v, 0.0},
        {"obj_amp", p.dac.obj_amp, 6.0},
        {"pupil", p.dac.pupil, 0.0},
        {"pupil_amp", p.dac.pupil_amp, 32.0},
        {"IsHalf", p.dac.IsHalf, false},

        {"tcp_port", i(p.nio.tcp_port), 50001LL},
        {"udp_int_port", i(p.nio.udp_int_port), 50002LL},
        {"udp_str_port", i(p.nio.udp_str_port), 50003LL},
    };
    for (double v : p.calibration.map) {
        rows.push_back({"map item", v, 0.0});
    }
    for (const PointData& d : p.calibration.pd) {
        for (double v : {d.pcx, d.pcy, d.rpx, d.rpy, d.pas, d.pal, d.pss, d.psl, d.objx, d.objy,
                         d.objz, d.objax, d.objay}) {
            rows.push_back({"pd member", v, 0.0});
        }
        rows.push_back({"pd.num", i(d.num), 0LL});
    }
    for (const auto& r : transformExpectations("pc", p.imgProc.pc))
        rows.push_back(r);
    for (const auto& r : transformExpectations("pr", p.imgProc.pr))
        rows.push_back(r);
    for (const auto& r : transformExpectations("rc", p.imgProc.rc))
        rows.push_back(r);

    for (const Expectation& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(row.actual, row.expected);
    }
}

TEST(SettingsGroups, ClearRestoresTransformDefaults)
{
    // clear() must reach the subclass fields too, or "Reset Calibration" leaves a stale
    // eyeball model behind.
    rc_param rc;
    rc.ox = 3.0;
    rc.radius = 120.0;
    rc.offy = -2.0;
    rc.rotation_cos = 0.5;
    rc.mode_enabled = 4;
    rc.tr[4] = 1.0;
    rc.clear();
    const rc_param fresh;
    EXPECT_EQ(rc.ox, fresh.ox);
    EXPECT_EQ(rc.radius, fresh.radius);
    EXPECT_EQ(rc.offy, fresh.offy);
    EXPECT_EQ(rc.rotation_cos, 1.0);
    EXPECT_EQ(rc.mode_enabled, 0);
    EXPECT_EQ(rc.tr[4], 0.0);
}

} // namespace
} // namespace ocu
