// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving the settings file.
#include "settings/settings_store.h"

#include "platform/kernel/kernel.h"
#include "settings/setting_ranges.h"
#include "settings/settings_archive.h"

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

void showLoadError(platform::MessageSink& sink, const std::string& description)
{
    sink.show(nullptr, kBoxTitle, "FileIO load error\n" + description + "\nUse default settings.\n",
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

RangeReport replaceOutOfRangeValues(OcuParam& groups)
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
    check.inRange(cam + "StreamBufferCount", c.StreamBufferCount, R::StreamBufferCount,
                  dc.StreamBufferCount);
    check.inRange(cam + "BinningH", c.BinningH, R::Binning, dc.BinningH);
    check.inRange(cam + "BinningV", c.BinningV, R::Binning, dc.BinningV);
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

    Output_Parameter& o = groups.output;
    const Output_Parameter& dout = defaults.output;
    const std::string out = "Output_Parameter/";
    check.inRange(out + "method", o.method, R::Method, dout.method);
    check.inRange(out + "nr_mode", o.nr_mode, R::NoiseReduction, dout.nr_mode);
    check.inRange(out + "mv_num", o.mv_num, R::FilterLength, dout.mv_num);
    check.inRange(out + "me_num", o.me_num, R::FilterLength, dout.me_num);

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
    const OcuParam groups = host.liveGroups();

    // Written beside the file and renamed over it, so that a write that fails half way
    // (a full disk) leaves the previous settings intact instead of a truncated file that
    // the next start would reject as a whole.
    std::filesystem::path staging = file;
    staging += ".new";
    std::string failure;
    try {
        std::wofstream out(staging, std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            failure = "cannot create " + staging.string();
        } else {
            writeSettingsArchive(out, groups);
            out.close();
            if (out.fail()) {
                failure = "cannot write " + staging.string();
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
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

    if (!settingsFileExists(file)) {
        result = false;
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
            const RangeReport ranges = replaceOutOfRangeValues(target);
            if (!ranges.problems.empty()) {
                showRangeProblems(host.messageSink(), ranges.problems);
            }
            // Camera values replaced: let the operator review the camera set-up.
            if (ranges.cameraChanged) {
                result = false;
            }
        } catch (const std::exception& e) {
            // Any read error discards the whole file, including groups read before the
            // faulty element.
            showLoadError(host.messageSink(), e.what());
            target = fallback;
            result = false;
        }
    } else {
        target = host.liveGroups();
    }

    host.setImageProcessing(target.imgProc);

    const CameraIdentity open = host.openCameraIdentity();
    if (target.camera.DeviceModelName != open.model) {
        target.camera.DeviceModelName = open.model;
        result = false;
    }
    if (target.camera.SerialNumber != open.serial) {
        target.camera.SerialNumber = open.serial;
        result = false;
    }

    host.setOtherGroups(target);
    host.applyCameraGroup();
    // The dump shows what the file asked for, not what the camera made of it.
    host.dumpLoadedCameraGroup(target.camera);
    return result;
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
