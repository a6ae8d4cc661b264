// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery of ".part" data files.
#include "output/recording/data_recovery.h"

#include "output/recording/run_description.h"

#include "output/recording/data_file_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ocu {
namespace {

constexpr std::string_view kPartSuffix = ".csv.part";

// Closes a descriptor when it goes out of scope.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The byte count up to and including the last line break that ends a row: one outside a
// quoted field. Text fields are quoted with inner quotes doubled, so the quote state is
// the parity of the quotes seen. -1 on a read error.
std::int64_t completeRowsLength(int fd)
{
    char chunk[1 << 16];
    bool quoted = false;
    std::int64_t offset = 0;
    std::int64_t lastEnd = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return lastEnd;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '"') {
                quoted = !quoted;
            } else if (chunk[i] == '\n' && !quoted) {
                lastEnd = offset + i + 1;
            }
        }
        offset += n;
    }
}

// The header of a data file, known from the end of its name (".part" removed).
std::string_view headerFor(const std::string& name)
{
    // Longest suffixes first: "dev.csv" also ends in ".csv".
    for (DataFileKind kind :
         {DataFileKind::Development, DataFileKind::UdpInt, DataFileKind::UdpString,
          DataFileKind::Calibration, DataFileKind::Gaze}) {
        if (name.ends_with(dataFileSuffix(kind))) {
            return dataFileHeader(kind);
        }
    }
    return {};
}

// Moves `from` to `to` unless `to` exists; false with errno EEXIST when it does.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link fails on an existing name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Without hard links either (FAT): test, then rename.
    std::error_code ec;
    if (std::filesystem::exists(to, ec)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The run description of a recovered file's run says that the run was recovered and
// names the file under its new name. Best effort: the data file is what matters.
void markRecovered(const std::filesystem::path& folder, const std::string& stem,
                   const std::filesystem::path& recovered)
{
    if (stem.size() < 6 ||
        !std::all_of(stem.begin(), stem.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) {
        return;
    }
    const std::filesystem::path infoFile = folder / runDescriptionName(stem.substr(0, 6));
    // A rewrite the crash interrupted; the file it was to replace is complete.
    std::filesystem::path unfinished = infoFile;
    unfinished += ".tmp";
    ::unlink(unfinished.c_str());
    std::string error;
    auto info = readRunDescription(infoFile, error);
    if (!info) {
        return;
    }
    info->state = "recovered";
    std::erase(info->files, stem + ".csv");
    info->files.push_back(recovered.filename().string());
    writeRunDescription(infoFile, *info, error);
}

} // namespace

std::filesystem::path recoverDataFile(const std::filesystem::path& part, std::string& error,
                                      bool* busy)
{
    const std::string name = part.filename().string();
    if (!name.ends_with(kPartSuffix)) {
        error = "not a .part data file";
        return {};
    }
    FileDescriptor file{::open(part.c_str(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0) {
        error = std::strerror(errno);
        return {};
    }
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (busy != nullptr) {
            *busy = errno == EWOULDBLOCK;
        }
        error = errno == EWOULDBLOCK ? "still being written by a running tracker"
                                     : std::strerror(errno);
        return {};
    }
    const std::int64_t keep = completeRowsLength(file.fd);
    if (keep < 0 || ::ftruncate(file.fd, keep) != 0) {
        error = std::strerror(errno);
        return {};
    }
    const std::string stem(name.substr(0, name.size() - kPartSuffix.size()));
    if (keep == 0) {
        // Not even the header made it: the file still says what it is.
        const std::string_view header = headerFor(stem + ".csv");
        if (::pwrite(file.fd, header.data(), header.size(), 0) !=
            static_cast<ssize_t>(header.size())) {
            error = std::strerror(errno);
            return {};
        }
    }
    if (::fdatasync(file.fd) != 0) {
        error = std::strerror(errno);
        return {};
    }
    for (int n = 1; n < 1000; ++n) {
        const std::string suffix = n == 1 ? "_recovered" : "_recovered_" + std::to_string(n);
        const std::filesystem::path target = part.parent_path() / (stem + suffix + ".csv");
        if (renameNoReplace(part, target)) {
            // The new name must survive a second crash as well.
            FileDescriptor folder{
                ::open(part.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
            if (folder.fd >= 0) {
                ::fsync(folder.fd);
            }
            markRecovered(part.parent_path(), stem, target);
            return target;
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return {};
        }
    }
    error = "no free name for the recovered file";
    return {};
}

RecoveryReport recoverDataFiles(const std::filesystem::path& base)
{
    RecoveryReport report;
    std::error_code ec;
    const std::filesystem::path data = base / "Ocumet" / "DATA";
    std::vector<std::filesystem::path> parts;
    for (const auto& day : std::filesystem::directory_iterator(data, ec)) {
        std::error_code dayError;
        if (!day.is_directory(dayError)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(day.path(), dayError)) {
            if (entry.path().filename().string().ends_with(kPartSuffix)) {
                parts.push_back(entry.path());
            }
        }
    }
    std::sort(parts.begin(), parts.end());
    for (const auto& part : parts) {
        std::string error;
        bool busy = false;
        const std::filesystem::path recovered = recoverDataFile(part, error, &busy);
        if (!recovered.empty()) {
            report.recovered.push_back(recovered);
        } else if (!busy) {
            report.failures.push_back(part.string() + ": " + error);
        }
    }
    return report;
}

std::string recoveryText(const RecoveryReport& report)
{
    std::string text;
    if (!report.recovered.empty()) {
        text = "Data files of an earlier run that did not end normally were recovered:";
        for (const auto& file : report.recovered) {
            text += '\n';
            text += file.string();
        }
    }
    if (!report.failures.empty()) {
        if (!text.empty()) {
            text += "\n\n";
        }
        text += "Data files of an earlier run that did not end normally could not be recovered:";
        for (const auto& failure : report.failures) {
            text += '\n';
            text += failure;
        }
    }
    return text;
}

} // namespace ocu
