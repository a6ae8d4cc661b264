// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and saving the settings file.
#include "settings/settings_store.h"

#include "platform/kernel/kernel.h"
#include "settings/settings_archive.h"

#include <exception>
#include <fstream>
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
