// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the recorder tests: a folder of their own, samples and events that
// exercise every column, a disk that fails on demand, and the whole-file writers' text
// for comparison.
#pragma once

#include "gaze/sample_history.h"
#include "output/recording/data_file_layout.h"
#include "output/recording/data_recorder.h"
#include "tests/support/data_file_oracle.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ocu::testing {

// The sample of sequence i: every column moves, the camera clock starts far from 0 and
// steps back now and then, and frame ids have gaps.
inline OutputSample sampleAt(std::int64_t i, bool saveDev = true)
{
    OutputSample s;
    s.sequence = i;
    s.cameraTime = 7'000'000'000 + i * 5'000'000 - (i % 7 == 3 ? 2'000'000 : 0);
    s.cameraFrameId = 65401 + i + i / 10;
    s.hostTicks = 123'456'789 + i * 5'000'321;
    s.method = static_cast<std::int32_t>(i % 3);
    s.outMode = static_cast<std::int32_t>(i % 2);
    s.outX = 320.0 + 0.125 * static_cast<double>(i % 97) - 1.0 / 3.0;
    s.outY = -240.0 + 0.37 * static_cast<double>(i % 41);
    s.outPupil = 20.0 + static_cast<double>(i % 5) / 7.0;
    s.outOpenRatio = 99.9999996;
    s.pupil.centerX = 100.5 + static_cast<double>(i % 13);
    s.pupil.centerY = 80.25;
    s.pupil.majorAxis = 22.0;
    s.pupil.coefXY = 0.01;
    s.pupil.coef1 = 1e5 + static_cast<double>(i);
    s.reflection.centerX = 110.0;
    s.reflection.width = 4.0;
    s.pcGaze.cam = {1.0 + static_cast<double>(i) * 1e-3, 2.0};
    s.prGaze.obj = {-7.5, 8.125};
    s.output.IsSave = true;
    s.output.IsSaveDev = saveDev;
    return s;
}

inline UdpIntEvent intEvent(int i)
{
    return {i, 0.5 * i, -258 + i, "50002", "127.0.0.1"};
}
inline UdpStringEvent stringEvent(int i)
{
    // A comma, a quote and a line break: one quoted field.
    return {i, 0.25 * i, "trial " + std::to_string(i) + ", \"go\"\nend", "50003", "127.0.0.1"};
}
inline CalibrationEvent calibrationEvent(int i)
{
    return {i, 0.75 * i, 1.5, 2.0 + i, -3.0, 4.0, "50001", "127.0.0.1"};
}

// The text a history's and the logs' files must hold, from the whole-file oracle.
inline std::string gazeText(const SampleHistory& history)
{
    std::ostringstream out;
    testing::writeGazeData(out,
                           {history.size(), [&](std::int64_t i) { return history[i].sample(); }});
    return out.str();
}
inline std::string developmentText(const SampleHistory& history, std::int64_t frequency)
{
    std::ostringstream out;
    testing::writeDevelopmentData(
        out, {history.size(), [&](std::int64_t i) { return history[i].sample(); }}, frequency);
    return out.str();
}

// write() and fdatasync() that fail with `error` while `failing` is set, or once
// `budget` bytes have been written (a disk that fills up).
class FailingIo final : public DataFileIo
{
public:
    std::atomic<bool> failing{false};
    std::atomic<std::int64_t> budget{-1}; // -1: no limit
    int error = ENOSPC;
    std::atomic<int> failures{0};

    std::int64_t write(int fd, const char* data, std::size_t size) override
    {
        if (failing.load()) {
            return fail();
        }
        std::int64_t left = budget.load();
        if (left >= 0) {
            if (left == 0) {
                return fail();
            }
            // A short write, as a disk that fills up in the middle of a buffer gives.
            size = std::min<std::size_t>(size, static_cast<std::size_t>(left));
        }
        const std::int64_t n = DataFileIo::write(fd, data, size);
        if (n > 0 && left >= 0) {
            budget.fetch_sub(n);
        }
        return n;
    }
    int sync(int fd) override
    {
        if (failing.load()) {
            return static_cast<int>(fail());
        }
        return DataFileIo::sync(fd);
    }

private:
    std::int64_t fail()
    {
        failures.fetch_add(1);
        errno = error;
        return -1;
    }
};

// Polls `condition` for up to ten seconds.
inline bool eventually(const std::function<bool()>& condition)
{
    return waitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

// A folder of the test's own under the temporary folder, removed afterwards when the
// test passed.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = std::filesystem::temp_directory_path() /
               ("ocu_rec_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        }
    }

    std::vector<std::string> namesIn(const std::filesystem::path& folder) const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path base;
};

} // namespace ocu::testing
