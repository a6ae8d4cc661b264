// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fuzz/fuzz_harnesses.h"

#include "apps/detect/pgm_image.h"
#include "output/network/net_command.h"
#include "settings/settings_archive.h"
#include "settings/settings_store.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace ocu::fuzz {
namespace {

void require(bool rule, const char* what)
{
    if (!rule) {
        std::fprintf(stderr, "fuzz rule broken: %s\n", what);
        std::abort();
    }
}

// One scratch file per process, removed at exit: the store reads through a file stream,
// whose UTF-8 conversion is part of what is tried.
const std::filesystem::path& scratchFile()
{
    struct Scratch
    {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("ocu_fuzz_setting_" + std::to_string(::getpid()) + ".xml");
        ~Scratch()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

} // namespace

int settingsLoader(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    OcuParam groups;
    bool read = false;
    try {
        std::wifstream in(scratchFile());
        readSettingsArchive(in, groups);
        read = true;
    } catch (const SettingsReadError&) {
        // A file the store refuses with its box: the expected outcome for most inputs.
    }
    if (read) {
        // A camera as one opens: its own values are in range.
        SPINNAKER_CAMERA_PARAM opened;
        opened.AcquisitionFrameRate = 60.0;
        replaceOutOfRangeValues(groups, opened);
        require(replaceOutOfRangeValues(groups, opened).problems.empty(),
                "a value is still out of range after the replacement");
    }
    return 0;
}

int commandLine(const std::uint8_t* data, std::size_t size)
{
    const NetCommand command =
        parseCommandLine(std::string_view(reinterpret_cast<const char*>(data), size));
    if (command.kind == NetCommandKind::Calibration) {
        for (const double value : command.values) {
            require(std::isfinite(value), "a calibration value is not finite");
        }
    } else {
        for (const double value : command.values) {
            require(value == 0.0, "values of a line that is no calibration");
        }
    }
    if (command.kind == NetCommandKind::Clock) {
        // The token is echoed in the reply line: bounded, and no separator or line feed.
        require(command.token.size() <= kMaxClockToken, "a clock token longer than allowed");
        require(command.token.find_first_of(" ,\n") == std::string::npos,
                "a clock token holding a separator");
    }
    if (command.kind == NetCommandKind::Message) {
        // The text goes into a data-file row: one line, part of the input, a finite time.
        require(std::isfinite(command.sendTime), "a message time is not finite");
        require(command.text.find('\n') == std::string::npos, "a message text holding a line feed");
        require(command.text.size() <= size, "a message text longer than the line");
    } else {
        require(command.text.empty() && command.sendTime == 0.0, "message fields of another line");
    }
    return 0;
}

int pgmImage(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto header = parsePgmHeader(bytes, error);
    if (header) {
        require(header->pixelOffset <= size, "pixels start beyond the input");
    }
    const auto image = decodePgm(bytes, error);
    if (image) {
        require(header.has_value(), "an image without a header");
        require(image->width >= 1 && image->width <= 65536, "width out of range");
        require(image->height >= 1 && image->height <= 65536, "height out of range");
        require(image->pixels.size() == static_cast<std::size_t>(image->width) *
                                            static_cast<std::size_t>(image->height),
                "pixel count differs from width x height");
        require(header->pixelOffset + image->pixels.size() <= size,
                "more pixels than the input holds");
    } else {
        require(!error.empty(), "a refused image without a reason");
    }
    return 0;
}

} // namespace ocu::fuzz
