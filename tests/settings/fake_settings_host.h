// SPDX-License-Identifier: GPL-3.0-or-later
// A SettingsHost over plain records, a camera that clamps what it is given, and a
// scratch folder per test.
#pragma once

#include "platform/kernel/recording_message_sink.h"
#include "settings/settings_archive.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace ocu::testing {

// The camera group the tests' camera reports when opened.
inline SPINNAKER_CAMERA_PARAM openedCameraGroup()
{
    SPINNAKER_CAMERA_PARAM g;
    g.SerialNumber = "20010203";
    g.DeviceModelName = "SimEye <Mono> & Co"; // needs XML escaping
    g.w = 640;
    g.h = 480;
    g.AcquisitionFrameRate = 500.0;
    return g;
}

class FakeSettingsHost final : public SettingsHost
{
public:
    // The live groups as a program holds them right after opening the camera.
    OcuParam live = [] {
        OcuParam p;
        p.camera = openedCameraGroup();
        return p;
    }();
    // The camera's own node values; applyCameraGroup writes and reads them.
    SPINNAKER_CAMERA_PARAM cameraNodes = openedCameraGroup();
    RecordingMessageSink sink;
    std::vector<std::string> calls; // host calls in order
    SPINNAKER_CAMERA_PARAM dumped;  // the group last printed by the camera parameter dump

    // Back to the state of a fresh start with the same camera.
    void restart()
    {
        live = OcuParam{};
        live.camera = openedCameraGroup();
        cameraNodes = openedCameraGroup();
        sink.clear();
        calls.clear();
        limits = {};
        dumped = SPINNAKER_CAMERA_PARAM{};
    }

    OcuParam liveGroups() const override { return live; }
    void setImageProcessing(const ImgProc_Parameter& group) override
    {
        calls.push_back("setImageProcessing");
        live.imgProc = group;
    }
    void setOtherGroups(const OcuParam& groups) override
    {
        calls.push_back("setOtherGroups");
        const ImgProc_Parameter keep = live.imgProc;
        live = groups;
        live.imgProc = keep;
    }
    CameraIdentity openCameraIdentity() const override
    {
        return {cameraNodes.DeviceModelName, cameraNodes.SerialNumber};
    }
    // Like a real camera: the identity is read-only, and a width or height outside
    // 1..1280 is refused and the node keeps its value.
    void applyCameraGroup() override
    {
        calls.push_back("applyCameraGroup");
        SPINNAKER_CAMERA_PARAM next = live.camera;
        next.DeviceModelName = cameraNodes.DeviceModelName;
        next.SerialNumber = cameraNodes.SerialNumber;
        if (next.w < 1 || next.w > 1280) {
            next.w = cameraNodes.w;
        }
        if (next.h < 1 || next.h > 1280) {
            next.h = cameraNodes.h;
        }
        cameraNodes = next;
        live.camera = cameraNodes;
    }
    void dumpCameraGroup() override { calls.push_back("dumpCameraGroup"); }
    void dumpLoadedCameraGroup(const SPINNAKER_CAMERA_PARAM& loaded) override
    {
        calls.push_back("dumpLoadedCameraGroup");
        dumped = loaded;
    }
    platform::MessageSink& messageSink() override { return sink; }
    CameraLimits limits; // what the camera reports of its node ranges
    CameraLimits cameraLimits() override { return limits; }
};

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("ocu_") + info->test_suite_name() + "_" + info->name() +
                           "_" + std::to_string(::getpid());
        std::replace(name.begin(), name.end(), '/', '_');
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

inline std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The archive text of a record: equal texts mean equal stored fields, because the
// writer prints every double with enough digits to tell any two apart.
inline std::wstring archiveText(const OcuParam& groups)
{
    std::wostringstream out;
    writeSettingsArchive(out, groups);
    return out.str();
}

} // namespace ocu::testing
