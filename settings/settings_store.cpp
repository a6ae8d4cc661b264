// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving the settings file.
#include "settings/settings_store.h"

#include "platform/kernel/kernel.h"
#include "settings/setting_ranges.h"
#include "settings/settings_archive.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace ocu {
namespace {

constexpr const char* kBoxTitle = "Ocumetra Error Message";

// The first three lines are the box the operator knows; the last says where the file
// went, so that nothing of it is lost.
void showLoadError(platform::MessageSink& sink, const std::string& description,
                   const std::string& whereKept)
{
    sink.show(nullptr, kBoxTitle,
              "FileIO load error\n" + description + "\nUse default settings.\n" + whereKept + "\n",
              platform::MessageButtons::Ok);
}

void showRangeProblems(platform::MessageSink& sink, const std::vector<std::string>& problems)
{
    std::string text = "Settings out of range\n";
    for (const std::string& problem : problems) {
        text += problem + "\n";
    }
    sink.show(nullptr, kBoxTitle, text, platform::MessageButtons::Ok);
}

std::string numberText(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Collects the values out of range and puts each group's default in their place.
class RangeCheck
{
public:
    std::vector<std::string> problems;

    template <class T>
    void inRange(const std::string& element, T& value, const ValueRange<T>& range, T fallback)
    {
        if (range.contains(value)) {
            return;
        }
        problems.push_back(element + ": " + std::to_string(value) + " is outside " +
                           std::to_string(range.low) + ".." + std::to_string(range.high) +
                           "; the default " + std::to_string(fallback) + " is used");
        value = fallback;
    }

    void notNegative(const std::string& element, double& value, double fallback)
    {
        if (value >= 0.0) {
            return;
        }
        problems.push_back(element + ": " + numberText(value) + " is below 0; the default " +
                           numberText(fallback) + " is used");
        value = fallback;
    }

    // A camera value: not a number, not above 0 (when `positive`), below the camera's
    // minimum or above its maximum (when `checkMaximum`) takes the camera's own value.
    template <class T>
    void cameraValue(const std::string& element, T& value, const std::optional<NodeRange>& range,
                     bool checkMaximum, bool positive, T own)
    {
        const double v = static_cast<double>(value);
        std::string why;
        if (!std::isfinite(v)) {
            why = " is not a number";
        } else if (positive && !(v > 0.0)) {
            why = " is not above 0";
        } else if (range && v < range->minimum) {
            why = " is below the camera's minimum " + numberText(range->minimum);
        } else if (range && checkMaximum && v > range->maximum) {
            why = " is above the camera's maximum " + numberText(range->maximum);
        } else {
            return;
        }
        problems.push_back(element + ": " + numberText(v) + why + "; the camera's own value " +
                           numberText(static_cast<double>(own)) + " is used");
        value = own;
    }

    void notZero(const std::string& element, double& value, double fallback)
    {
        if (value != 0.0) {
            return;
        }
        problems.push_back(element + ": 0 would divide by zero; the default " +
                           numberText(fallback) + " is used");
        value = fallback;
    }
};

void checkTransform(RangeCheck& check, const std::string& name, trans_param& t,
                    const trans_param& fallback)
{
    check.inRange(name + "/mode", t.mode, setting_range::TransformMode, fallback.mode);
    check.inRange(name + "/mode_enabled", t.mode_enabled, setting_range::TransformModeEnabled,
                  fallback.mode_enabled);
}

// "YYYYMMDD-HHMMSS" of the local time now.
std::string stampNow()
{
    const platform::LocalTime t = platform::localTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

std::string systemCause(int error)
{
    return std::generic_category().message(error);
}

void showSaveError(platform::MessageSink& sink, const std::string& description)
{
    sink.show(nullptr, kBoxTitle, "FileIO save error\n" + description + "\nSettings not saved.\n",
              platform::MessageButtons::Ok);
}

// True when the file system reports the path as present. An error of the status query
// counts as "not found", as does a missing file.
bool settingsFileExists(const std::filesystem::path& file)
{
    boost::system::error_code ec;
    const auto status = boost::filesystem::status(boost::filesystem::path(file.native()), ec);
    return !ec && status.type() != boost::filesystem::file_not_found &&
           status.type() != boost::filesystem::status_error;
}

} // namespace

RangeReport replaceOutOfRangeValues(OcuParam& groups, const SPINNAKER_CAMERA_PARAM& own,
                                    const CameraLimits& limits)
{
    const OcuParam defaults;
    RangeCheck check;
    namespace R = setting_range;

    ImgProc_Parameter& ip = groups.imgProc;
    const ImgProc_Parameter& dip = defaults.imgProc;
    const std::string img = "ImgProc_Parameter/";
    check.inRange(img + "PupilThreshold", ip.PupilThreshold, R::PupilThreshold, dip.PupilThreshold);
    check.inRange(img + "RefThreshold", ip.RefThreshold, R::RefThreshold, dip.RefThreshold);
    check.inRange(img + "PermissiveAngle", ip.PermissiveAngle, R::PermissiveAngle,
                  dip.PermissiveAngle);
    check.inRange(img + "PermissiveLength", ip.PermissiveLength, R::PermissiveLength,
                  dip.PermissiveLength);
    check.inRange(img + "SearchEdgeLength", ip.SearchEdgeLength, R::SearchEdgeLength,
                  dip.SearchEdgeLength);
    check.inRange(img + "BlinkThreshold", ip.BlinkThreshold, R::BlinkThreshold, dip.BlinkThreshold);
    check.inRange(img + "roi/left", ip.roi.left, R::RoiEdge, dip.roi.left);
    check.inRange(img + "roi/top", ip.roi.top, R::RoiEdge, dip.roi.top);
    check.inRange(img + "roi/right", ip.roi.right, R::RoiEdge, dip.roi.right);
    check.inRange(img + "roi/bottom", ip.roi.bottom, R::RoiEdge, dip.roi.bottom);
    checkTransform(check, img + "pc", ip.pc, dip.pc);
    checkTransform(check, img + "pr", ip.pr, dip.pr);
    checkTransform(check, img + "rc", ip.rc, dip.rc);

    const std::size_t beforeCamera = check.problems.size();
    SPINNAKER_CAMERA_PARAM& c = groups.camera;
    const SPINNAKER_CAMERA_PARAM& dc = defaults.camera;
    const std::string cam = "SPINNAKER_CAMERA_PARAM/";
    // Values the camera has nodes for are checked against what it reports (else against
    // the table) and replaced by its own values: the static defaults of those nodes (a
    // frame rate of 0, which the camera turns into its slowest) mean nothing to a camera.
    auto tableRange = [](const ValueRange<std::int64_t>& r) {
        return NodeRange{static_cast<double>(r.low), static_cast<double>(r.high)};
    };
    check.cameraValue(cam + "StreamBufferCount", c.StreamBufferCount,
                      limits.bufferCount.value_or(tableRange(R::StreamBufferCount)), true, true,
                      own.StreamBufferCount);
    check.cameraValue(cam + "BinningH", c.BinningH,
                      limits.binningH.value_or(tableRange(R::Binning)), true, true, own.BinningH);
    check.cameraValue(cam + "BinningV", c.BinningV,
                      limits.binningV.value_or(tableRange(R::Binning)), true, true, own.BinningV);
    // The maxima of frame rate and exposure move with the region and with each other, so
    // the camera's setter clamps those.
    check.cameraValue(cam + "AcquisitionFrameRate", c.AcquisitionFrameRate, limits.frameRate, false,
                      true, own.AcquisitionFrameRate);
    check.cameraValue(cam + "ExposureTime", c.ExposureTime, limits.exposureTime, false, true,
                      own.ExposureTime);
    check.cameraValue(cam + "Gain", c.Gain, limits.gain, true, false, own.Gain);
    check.cameraValue(cam + "BlackLevel", c.BlackLevel, limits.blackLevel, true, false,
                      own.BlackLevel);
    check.inRange(cam + "OffsetX", c.OffsetX, R::RegionOffset, dc.OffsetX);
    check.inRange(cam + "OffsetY", c.OffsetY, R::RegionOffset, dc.OffsetY);
    check.inRange(cam + "w", c.w, R::ImageSide, dc.w);
    check.inRange(cam + "h", c.h, R::ImageSide, dc.h);
    const bool cameraChanged = check.problems.size() != beforeCamera;

    Calibration_Parameter& cal = groups.calibration;
    const Calibration_Parameter& dcal = defaults.calibration;
    const std::string calib = "Calibration_Parameter/";
    check.notNegative(calib + "PassiveCalibSd", cal.PassiveCalibSd, dcal.PassiveCalibSd);
    check.notNegative(calib + "FixationRangePixel", cal.FixationRangePixel,
                      dcal.FixationRangePixel);
    check.notNegative(calib + "FixationRangeAngle", cal.FixationRangeAngle,
                      dcal.FixationRangeAngle);
    check.notNegative(calib + "FixationDuration", cal.FixationDuration, dcal.FixationDuration);
    check.inRange(calib + "ValidationGoodMean", cal.ValidationGoodMean, R::ValidationLimit,
                  dcal.ValidationGoodMean);
    check.inRange(calib + "ValidationGoodWorst", cal.ValidationGoodWorst, R::ValidationLimit,
                  dcal.ValidationGoodWorst);
    check.inRange(calib + "ValidationFairMean", cal.ValidationFairMean, R::ValidationLimit,
                  dcal.ValidationFairMean);
    check.inRange(calib + "ValidationFairWorst", cal.ValidationFairWorst, R::ValidationLimit,
                  dcal.ValidationFairWorst);
    check.inRange(calib + "PupilScaleMmPerPixel", cal.PupilScaleMmPerPixel, R::PupilScaleMmPerPixel,
                  dcal.PupilScaleMmPerPixel);
    check.inRange(calib + "PupilScaleSource", cal.PupilScaleSource, R::PupilScaleSource,
                  dcal.PupilScaleSource);
    check.inRange(calib + "EyeballRadiusMm", cal.EyeballRadiusMm, R::EyeballRadiusMm,
                  dcal.EyeballRadiusMm);

    Output_Parameter& o = groups.output;
    const Output_Parameter& dout = defaults.output;
    const std::string out = "Output_Parameter/";
    check.inRange(out + "method", o.method, R::Method, dout.method);
    check.inRange(out + "nr_mode", o.nr_mode, R::NoiseReduction, dout.nr_mode);
    check.inRange(out + "mv_num", o.mv_num, R::FilterLength, dout.mv_num);
    check.inRange(out + "me_num", o.me_num, R::FilterLength, dout.me_num);
    check.inRange(out + "VideoMinFreeMB", o.VideoMinFreeMB, R::VideoMinFreeMB, dout.VideoMinFreeMB);
    check.inRange(out + "HistoryMemoryMB", o.HistoryMemoryMB, R::HistoryMemoryMB,
                  dout.HistoryMemoryMB);

    Dac_Parameter& d = groups.dac;
    const Dac_Parameter& dd = defaults.dac;
    const std::string dac = "Dac_Parameter/";
    // The amplitudes divide the outputs.
    check.notZero(dac + "pixel_amp", d.pixel_amp, dd.pixel_amp);
    check.notZero(dac + "cam_amp", d.cam_amp, dd.cam_amp);
    check.notZero(dac + "obj_amp", d.obj_amp, dd.obj_amp);
    check.notZero(dac + "pupil_amp", d.pupil_amp, dd.pupil_amp);

    Nio_Parameter& n = groups.nio;
    const Nio_Parameter& dn = defaults.nio;
    check.inRange("Nio_Parameter/tcp_port", n.tcp_port, R::Port, dn.tcp_port);
    check.inRange("Nio_Parameter/udp_int_port", n.udp_int_port, R::Port, dn.udp_int_port);
    check.inRange("Nio_Parameter/udp_str_port", n.udp_str_port, R::Port, dn.udp_str_port);

    return {std::move(check.problems), cameraChanged};
}

SettingsStore::SettingsStore(SettingsHost& settingsHost, std::filesystem::path settingsFile)
    : host(settingsHost), file(std::move(settingsFile))
{
}

bool SettingsStore::save()
{
    if (protectFile) {
        showSaveError(host.messageSink(), file.string() +
                                              " could not be read at start and could not be moved "
                                              "aside, so it is left as it is");
        return false;
    }
    const OcuParam groups = host.liveGroups();

    // Written beside the file and renamed over it, so that a write that fails half way
    // (a full disk) leaves the previous settings intact instead of a truncated file that
    // the next start would reject as a whole.
    std::filesystem::path staging = file;
    staging += ".new";
    std::string failure;
    // The system's reason ("No space left on device") is what the operator can act on.
    auto cause = [] { return errno != 0 ? " (" + systemCause(errno) + ")" : std::string(); };
    errno = 0;
    try {
        std::wofstream out(staging, std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            failure = "cannot create " + staging.string() + cause();
        } else {
            writeSettingsArchive(out, groups);
            out.close();
            if (out.fail()) {
                failure = "cannot write " + staging.string() + cause();
            }
        }
    } catch (const std::exception& e) {
        failure = "cannot write " + staging.string() + cause() + ": " + e.what();
    }

    if (failure.empty()) {
        std::error_code ec;
        std::filesystem::rename(staging, file, ec);
        if (!ec) {
            return true;
        }
        failure = "cannot replace " + file.string() + ": " + ec.message();
    }

    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    showSaveError(host.messageSink(), failure);
    return false;
}

bool SettingsStore::load()
{
    bool result = true;
    bool readFile = true;
    report = {};
    protectFile = false;
    // The camera group as read from the open camera: what a missing or unreadable file
    // leaves in force, and what camera values out of range fall back to.
    const SPINNAKER_CAMERA_PARAM opened = host.liveGroups().camera;

    if (!settingsFileExists(file)) {
        result = false;
        report.missing = true;
        // When not even the first file can be written there is nothing to read: keep the
        // live groups (start-up defaults and the camera's own values) rather than
        // falling back to a default camera group and forcing it on the camera.
        readFile = save();
    }

    OcuParam target;
    if (readFile) {
        const OcuParam fallback;
        try {
            std::wifstream in(file);
            readSettingsArchive(in, target);
            // A value out of range loses only itself: the rest of the file stands.
            const RangeReport ranges = replaceOutOfRangeValues(target, opened, host.cameraLimits());
            if (!ranges.problems.empty()) {
                showRangeProblems(host.messageSink(), ranges.problems);
            }
            // Camera values replaced: let the operator review the camera set-up.
            if (ranges.cameraChanged) {
                result = false;
                report.outOfRange = true;
            }
        } catch (const std::exception& e) {
            // Any read error discards the whole file, including groups read before the
            // faulty element. The camera keeps what it was opened with, as for a
            // missing file: the default camera group (frame rate 0) would run it at
            // its slowest.
            target = fallback;
            target.camera = opened;
            result = false;
            report.unreadable = true;
            report.problem = e.what();
            showLoadError(host.messageSink(), report.problem, keepUnreadableFile());
        }
    } else {
        target = host.liveGroups();
    }

    host.setImageProcessing(target.imgProc);

    const CameraIdentity open = host.openCameraIdentity();
    if (target.camera.DeviceModelName != open.model) {
        target.camera.DeviceModelName = open.model;
        result = false;
        report.otherCamera = true;
    }
    if (target.camera.SerialNumber != open.serial) {
        target.camera.SerialNumber = open.serial;
        result = false;
        report.otherCamera = true;
    }

    host.setOtherGroups(target);
    host.applyCameraGroup();
    // The dump shows what the file asked for, not what the camera made of it.
    host.dumpLoadedCameraGroup(target.camera);
    return result;
}

std::string SettingsStore::keepUnreadableFile()
{
    // Moved aside before anything is written over it, then a fresh file takes its place,
    // so that the next start reads settings instead of failing again.
    const std::filesystem::path aside = asideName(file, stampNow());
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) {
        protectFile = true;
        return "The file could not be moved aside (" + ec.message() +
               ") and is left as it is; settings are not saved over it.";
    }
    report.keptAs = aside;
    save();
    return "The file as it was is kept as " + aside.string() + ".";
}

std::filesystem::path asideName(const std::filesystem::path& file, const std::string& stamp)
{
    std::filesystem::path aside = file;
    aside += ".bad-" + stamp;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
        aside = file;
        aside += ".bad-" + stamp + "-" + std::to_string(n);
    }
    return aside;
}

std::filesystem::path defaultSettingsPath()
{
    const std::filesystem::path exe = platform::executablePath();
    if (exe.empty()) {
        return "setting.xml";
    }
    return exe.parent_path() / "setting.xml";
}

} // namespace ocu
