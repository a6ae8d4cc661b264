// SPDX-License-Identifier: GPL-3.0-or-later
// SettingsStore: first run, round trip, another camera, unreadable files, failed saves.
#include "settings/settings_store.h"

#include "tests/settings/fake_settings_host.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace ocu::testing {
namespace {

// Every stored field away from its default, with values whose text or order would show
// a mix-up (two neighbours never share a value).
OcuParam everyFieldChanged()
{
    OcuParam p;
    ImgProc_Parameter& ip = p.imgProc;
    ip.PupilThreshold = 41;
    ip.RefThreshold = 201;
    ip.PermissiveAngle = 7;
    ip.PermissiveLength = 9;
    ip.IsTopAcquisition = false;
    ip.IsBottomAcquisition = false;
    ip.IsGleaningAcquisition = false;
    ip.IsMovingROI = true;
    ip.IsUsePreviousImage = false;
    ip.SearchEdgeLength = 21;
    ip.BlinkThreshold = 63;
    ip.roi = {11, 12, 613, 457};
    for (int i = 0; i < 9; ++i) {
        ip.pc.tr[i] = 0.1 * (i + 1);
        ip.pr.tr[i] = -1.0 / (i + 3);
        ip.rc.tr[i] = 1e-300 * (i + 1);
    }
    ip.pc.ox = 320.25;
    ip.pc.oy = 240.75;
    ip.pc.radius = 123.456;
    ip.pc.mode = 2;
    ip.pc.mode_enabled = 4;
    ip.pc.exprate = 1.0 / 3.0;
    ip.pc.offset_ax = -2.5;
    ip.pc.offset_ay = 3.5;
    ip.pc.rotation_cos = 0.8;
    ip.pc.rotation_sin = 0.6;
    ip.pr.offx = -4.125;
    ip.pr.offy = 5.0625;
    ip.pr.pcl = 98.7;
    ip.pr.mode = 1;
    ip.pr.mode_enabled = 3;
    ip.pr.exprate = 2.0 / 3.0;
    ip.pr.offset_ax = 0.01;
    ip.pr.offset_ay = 0.02;
    ip.pr.rotation_cos = -0.6;
    ip.pr.rotation_sin = 0.8;
    ip.rc.ox = 300.5;
    ip.rc.oy = 200.5;
    ip.rc.radius = 77.0;
    ip.rc.offx = 1.25;
    ip.rc.offy = -1.25;
    ip.rc.mode = 1;
    ip.rc.mode_enabled = 2;
    ip.rc.exprate = 1e10;
    ip.rc.offset_ax = 1e-10;
    ip.rc.offset_ay = -1e-10;
    ip.rc.rotation_cos = 0.0;
    ip.rc.rotation_sin = -1.0;

    SPINNAKER_CAMERA_PARAM& c = p.camera;
    c = openedCameraGroup();
    c.StreamBufferHandlingMode = "OldestFirst";
    c.StreamBufferCountMode = "Auto";
    c.StreamBufferCount = 8589934592LL; // needs 64 bits
    c.AdcBitDepth = "Bit10";
    c.PixelFormat = "Mono16";
    c.BinningSelector = "Sensor";
    c.BinningH = 2;
    c.BinningV = 4;
    c.OffsetX = 16;
    c.OffsetY = 8;
    c.w = 320;
    c.h = 240;
    c.AcquisitionMode = "SingleFrame";
    c.AcquisitionFrameRateEnable = false;
    c.AcquisitionFrameRateAuto = "Off";
    c.AcquisitionFrameRate = 437.5;
    c.pgrExposureCompensationAuto = "Once";
    c.pgrExposureCompensation = -0.75;
    c.ExposureMode = "TriggerWidth";
    c.ExposureAuto = "Continuous";
    c.ExposureTime = 1234.5;
    c.GainAuto = "Once";
    c.Gain = 6.02;
    c.BlackLevel = 1.5;
    c.GammaEnable = false;
    c.Gamma = 0.45;

    CameraView_Parameter& v = p.cameraView;
    v.IsPupilOutline = false;
    v.IsPupilCenter = false;
    v.IsUnderThreshold = false;
    v.IsPupilEdge = false;
    v.IsRoi = false;
    v.IsInformation = false;
    v.IsMirrorImage = true;
    v.IsMinorAxis = true;
    v.IsReflection = false;

    Calibration_Parameter& cal = p.calibration;
    cal.PassiveCalibSd = 2.25;
    for (std::size_t i = 0; i < cal.map.size(); ++i) {
        cal.map[i] = 100.0 + static_cast<double>(i) / 7.0;
    }
    for (std::size_t i = 0; i < cal.pd.size(); ++i) {
        const double b = 10.0 * static_cast<double>(i + 1);
        cal.pd[i] = {b + 0.1, b + 0.2, b + 0.3, b + 0.4, b + 0.5, b + 0.6, b + 0.7,
                     b + 0.8, b + 0.9, b + 1.1, b + 1.2, b + 1.3, b + 1.4, static_cast<int>(i) + 5};
    }
    cal.mapPosition = false;
    cal.FixationRangePixel = 4.5;
    cal.FixationRangeAngle = 1.75;
    cal.FixationDuration = 0.3;

    Output_Parameter& o = p.output;
    o.method = 2;
    o.nr_mode = 1;
    o.mv_num = 5;
    o.me_num = 7;
    o.IsAutoMode = false;
    o.IsSave = false;
    o.IsSaveDev = true;
    o.Flip = {1.0, -1.0};

    Dac_Parameter& d = p.dac;
    d.name = L"AIO001";
    d.model = L"1608\u00e4"; // non-ASCII survives the UTF-8 file
    d.failuremode = L"ZERO";
    d.pixel_h = 40.0;
    d.pixel_v = 60.0;
    d.pixel_amp = 12.0;
    d.cam_h = 1.0;
    d.cam_v = -1.0;
    d.cam_amp = 5.0;
    d.obj_h = 2.0;
    d.obj_v = -2.0;
    d.obj_amp = 4.0;
    d.pupil = -3.0;
    d.pupil_amp = 16.0;
    d.IsHalf = true;

    p.nio = {51001, 51002, 51003};
    return p;
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    ScratchFolder scratch;
    FakeSettingsHost host;
    std::filesystem::path file = scratch.path() / "setting.xml";

    // A host as a fresh start finds it: defaults, the camera group of the open camera.
    void restart() { host.restart(); }
};

std::string goldenFile()
{
    return readBytes(std::filesystem::path(OCU_TEST_DATA_DIR) / "setting_golden.xml");
}

TEST_F(SettingsStoreTest, FirstRunWritesTheDefaultsAndReportsFalse)
{
    SettingsStore store(host, file);
    EXPECT_FALSE(store.load());

    // The written file is the hand-written golden file byte for byte: defaults plus the
    // values read from the camera, header, version 19, class ids, tabs.
    EXPECT_EQ(readBytes(file), goldenFile());
    EXPECT_TRUE(host.sink.shown().empty());
    // What was read back is what was written: defaults, the opened camera's values.
    OcuParam expected;
    expected.camera = openedCameraGroup();
    EXPECT_EQ(archiveText(host.live), archiveText(expected));

    // The second start finds the file made for this camera.
    restart();
    SettingsStore again(host, file);
    EXPECT_TRUE(again.load());
    EXPECT_TRUE(host.sink.shown().empty());
}

TEST_F(SettingsStoreTest, SaveThenLoadWithTheSameCameraRestoresEveryGroup)
{
    const OcuParam edited = everyFieldChanged();
    host.live = edited;
    SettingsStore(host, file).save();

    restart();
    SettingsStore store(host, file);
    EXPECT_TRUE(store.load());
    EXPECT_TRUE(host.sink.shown().empty());

    // The camera refuses nothing in `edited`, so even the read-back equals the file.
    EXPECT_EQ(archiveText(host.live), archiveText(edited));
    // Spot checks on fields whose memory order differs from the file order.
    EXPECT_EQ(host.live.dac.name, L"AIO001");
    EXPECT_EQ(host.live.dac.model, L"1608\u00e4");
    EXPECT_EQ(host.live.output.method, 2);
    EXPECT_EQ(host.live.output.nr_mode, 1);
    EXPECT_TRUE(host.live.output.IsSaveDev);
    EXPECT_EQ(host.live.calibration.pd[8].num, 13);
    EXPECT_EQ(host.live.camera.StreamBufferCount, 8589934592LL);
}

TEST_F(SettingsStoreTest, LoadStepsRunInOrder)
{
    SettingsStore(host, file).save();
    host.calls.clear();
    EXPECT_TRUE(SettingsStore(host, file).load());
    const std::vector<std::string> expected = {"setImageProcessing", "setOtherGroups",
                                               "applyCameraGroup", "dumpLoadedCameraGroup"};
    EXPECT_EQ(host.calls, expected);
}

TEST_F(SettingsStoreTest, CameraGroupIsAppliedAndReadBack)
{
    // The file asks for a width the camera refuses: the live group ends with the
    // camera's actual value, not the file's.
    host.live.camera.w = 4096;
    host.live.camera.ExposureTime = 2500.0;
    SettingsStore(host, file).save();

    restart();
    EXPECT_TRUE(SettingsStore(host, file).load());
    EXPECT_EQ(host.live.camera.w, 640);
    EXPECT_EQ(host.live.camera.ExposureTime, 2500.0);
    EXPECT_EQ(host.cameraNodes.ExposureTime, 2500.0);
    // The dump prints the group as the file gave it, not the read-back.
    EXPECT_EQ(host.dumped.w, 4096);
    EXPECT_EQ(host.dumped.ExposureTime, 2500.0);
    EXPECT_EQ(host.dumped.SerialNumber, "20010203");
}

TEST_F(SettingsStoreTest, AnotherCameraKeepsItsIdentityAndLoadsTheRest)
{
    struct Case
    {
        const char* serial;
        const char* model;
        const char* why;
    };
    const Case cases[] = {
        {"99999999", "SimEye <Mono> & Co", "serial number differs"},
        {"20010203", "OtherCam 2", "model differs"},
        {"", "", "both differ (file made before any camera was named)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        OcuParam edited = everyFieldChanged();
        edited.camera.SerialNumber = c.serial;
        edited.camera.DeviceModelName = c.model;
        host.live = edited;
        SettingsStore(host, file).save();

        restart();
        EXPECT_FALSE(SettingsStore(host, file).load());
        EXPECT_TRUE(host.sink.shown().empty());
        EXPECT_EQ(host.live.camera.SerialNumber, "20010203");
        EXPECT_EQ(host.live.camera.DeviceModelName, "SimEye <Mono> & Co");
        // Everything else, the other camera values included, is the file's.
        OcuParam expected = edited;
        expected.camera.SerialNumber = "20010203";
        expected.camera.DeviceModelName = "SimEye <Mono> & Co";
        EXPECT_EQ(archiveText(host.live), archiveText(expected));
        EXPECT_EQ(host.dumped.SerialNumber, "20010203") << "the dump names the open camera";
        EXPECT_EQ(host.dumped.DeviceModelName, "SimEye <Mono> & Co");
    }
}

// A file that was saved with every field changed and then damaged in one place.
struct DamageCase
{
    std::string from; // first occurrence replaced ...
    std::string to;   // ... by this
    const char* why;
};

std::string damaged(const std::string& text, const DamageCase& c)
{
    const auto at = text.find(c.from);
    EXPECT_NE(at, std::string::npos) << c.from;
    std::string out = text;
    if (at != std::string::npos) {
        out.replace(at, c.from.size(), c.to);
    }
    return out;
}

TEST_F(SettingsStoreTest, UnreadableFileGivesTheBoxAndAllDefaults)
{
    const DamageCase cases[] = {
        {"\t\t<PupilThreshold>41</PupilThreshold>\n\t\t<RefThreshold>201</RefThreshold>\n",
         "\t\t<RefThreshold>201</RefThreshold>\n\t\t<PupilThreshold>41</PupilThreshold>\n",
         "two elements of a group swapped"},
        {"\t\t<udp_int_port>51002</udp_int_port>\n", "",
         "element missing in the last group: earlier groups fall back too"},
        {"<count>9</count>", "<count>10</count>", "tr count one above the array"},
        {"<count>45</count>", "<count>46</count>", "map count one above the array"},
        {"<pd>\n\t\t\t<count>9</count>", "<pd>\n\t\t\t<count>18446744073709551615</count>",
         "pd count at the top of size_t: must not allocate or write past the end"},
        {"<count>45</count>", "<count>99999999999999999999999</count>", "count beyond any integer"},
        {"<count>45</count>", "<count>-1</count>", "negative count"},
        {"signature=\"serialization::archive\"", "signature=\"serialization::other\"",
         "wrong signature"},
        {"version=\"19\">", "version=\"20\">", "archive version newer than this build writes"},
        {"<boost_serialization ", "<settings ", "not a boost_serialization document"},
        {"</Gain>", "</Gainz>", "closing tag that does not match"},
        {"<Gamma>", "<Gamma>x", "value that does not parse"},
        {"<CameraView_Parameter class_id=\"7\" tracking_level=\"0\" version=\"0\">",
         "<CameraView_Parameter class_id=\"7\" tracking_level=\"0\" version=\"1\">",
         "class version newer than this build writes"},
    };
    host.live = everyFieldChanged();
    SettingsStore(host, file).save();
    const std::string good = readBytes(file);

    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.why);
        writeBytes(file, damaged(good, c));
        host.live = everyFieldChanged();        // a load must overwrite all of it ...
        host.live.camera = openedCameraGroup(); // ... but the open camera's group
        host.sink.clear();

        EXPECT_FALSE(SettingsStore(host, file).load());

        const auto boxes = host.sink.shown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Ocumetra Error Message");
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
        const std::string& text = boxes[0].text;
        EXPECT_EQ(text.rfind("FileIO load error\n", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("FileIO load error\n\nUse default settings.\n").size())
            << "the error's own description is missing: " << text;
        EXPECT_NE(text.find("\nUse default settings.\nThe file as it was is kept as " +
                            file.string() + ".bad-"),
                  std::string::npos)
            << text;

        // Defaults everywhere but in the camera group, which keeps what the open
        // camera had (as for a missing file), not the static defaults.
        OcuParam expected;
        expected.camera = openedCameraGroup();
        EXPECT_EQ(archiveText(host.live), archiveText(expected));
        // The damaged file is kept, byte for byte, beside a fresh one.
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
            if (entry.path().filename().string().rfind("setting.xml.bad-", 0) == 0) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readBytes(aside[0]), damaged(good, c));
        std::filesystem::remove(aside[0]);
    }
}

TEST_F(SettingsStoreTest, EmptyOrTruncatedFileGivesTheBox)
{
    SettingsStore(host, file).save();
    const std::string good = readBytes(file);
    const std::string cuts[] = {
        "", good.substr(0, good.size() / 2),
        good.substr(0, good.size() - std::string("</boost_serialization>\n").size())};
    for (const std::string& bytes : cuts) {
        SCOPED_TRACE(bytes.size());
        writeBytes(file, bytes);
        host.sink.clear();
        host.live = everyFieldChanged();
        EXPECT_FALSE(SettingsStore(host, file).load());
        EXPECT_EQ(host.sink.shown().size(), 1u);
        EXPECT_EQ(host.live.imgProc.PupilThreshold, 36);
    }
}

TEST_F(SettingsStoreTest, ShortPdArrayLoadsThoseItemsAndDefaultsTheRest)
{
    host.live = everyFieldChanged();
    SettingsStore(host, file).save();
    std::string text = readBytes(file);
    // Keep the first two pd items: cut from the third <item> of pd to the end of pd.
    const auto pd = text.find("<pd>");
    text.replace(text.find("<count>9</count>", pd) + 7, 1, "2");
    // The first item carries the class attributes, so this finds the second, then the third.
    auto third = pd;
    for (int i = 0; i < 2; ++i) {
        third = text.find("\t\t\t<item>", third + 1);
    }
    const auto pdEnd = text.find("\t\t</pd>", pd);
    text.erase(third, pdEnd - third);
    writeBytes(file, text);

    restart();
    EXPECT_TRUE(SettingsStore(host, file).load());
    EXPECT_TRUE(host.sink.shown().empty());
    const auto& pdLoaded = host.live.calibration.pd;
    EXPECT_EQ(pdLoaded[0].pcx, 10.1);
    EXPECT_EQ(pdLoaded[0].num, 5);
    EXPECT_EQ(pdLoaded[1].objay, 21.4);
    EXPECT_EQ(pdLoaded[1].num, 6);
    for (std::size_t i = 2; i < pdLoaded.size(); ++i) {
        EXPECT_EQ(pdLoaded[i].pcx, 0.0) << i;
        EXPECT_EQ(pdLoaded[i].num, 0) << i;
    }
    // Elements after the short array are still read.
    EXPECT_FALSE(host.live.calibration.mapPosition);
    EXPECT_EQ(host.live.nio.udp_str_port, 51003);
}

TEST_F(SettingsStoreTest, BlackLevelSelectorIsNotStored)
{
    host.live.camera.BlackLevelSelector = "Analog";
    SettingsStore(host, file).save();
    EXPECT_EQ(readBytes(file).find("BlackLevelSelector"), std::string::npos);

    host.live.camera.BlackLevelSelector = "Digital";
    EXPECT_TRUE(SettingsStore(host, file).load());
    EXPECT_EQ(host.live.camera.BlackLevelSelector, "All");
}

// Fault: on a full disk the box said "Settings not saved." without the cause. The
// system's reason is named, and the previous file stays as it was.
TEST_F(SettingsStoreTest, SaveOnAFullDiskNamesTheCause)
{
    const std::filesystem::path disk = scratch.path() / "disk";
    std::filesystem::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs to fill (needs root)";
    }
    struct Unmount
    {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::filesystem::path onDisk = disk / "setting.xml";
    ASSERT_TRUE(SettingsStore(host, onDisk).save());
    const std::string before = readBytes(onDisk);
    {
        // Fill what is left.
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    host.live = everyFieldChanged();
    host.sink.clear();
    EXPECT_FALSE(SettingsStore(host, onDisk).save());
    const auto boxes = host.sink.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("(No space left on device)"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(boxes[0].text.ends_with("\nSettings not saved.\n")) << boxes[0].text;
    EXPECT_EQ(readBytes(onDisk), before);
}

TEST_F(SettingsStoreTest, FailedSaveIsReportedAndKeepsThePreviousFile)
{
    // The file's place is taken by a folder that cannot be replaced by a file.
    const std::filesystem::path blocked = scratch.path() / "blocked";
    std::filesystem::create_directories(blocked / "inside");
    SettingsStore store(host, blocked);
    EXPECT_FALSE(store.save());
    auto boxes = host.sink.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Ocumetra Error Message");
    EXPECT_EQ(boxes[0].text.rfind("FileIO save error\n", 0), 0u) << boxes[0].text;
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "blocked.new"));

    // A folder that does not exist: nothing can be created at all.
    host.sink.clear();
    EXPECT_FALSE(SettingsStore(host, scratch.path() / "missing" / "setting.xml").save());
    EXPECT_EQ(host.sink.shown().size(), 1u);

    // A good file stays as it was when a later save fails.
    SettingsStore good(host, file);
    ASSERT_TRUE(good.save());
    const std::string before = readBytes(file);
    std::filesystem::create_directories(scratch.path() / "setting.xml.new" / "x");
    host.live = everyFieldChanged();
    host.sink.clear();
    EXPECT_FALSE(good.save());
    EXPECT_EQ(host.sink.shown().size(), 1u);
    EXPECT_EQ(readBytes(file), before);
}

TEST_F(SettingsStoreTest, MissingFileThatCannotBeWrittenKeepsTheLiveGroups)
{
    // Only the save's box: reading a file that was never written would add a second box
    // and force a default camera group onto the camera.
    host.live = everyFieldChanged();
    const OcuParam before = host.live;
    EXPECT_FALSE(SettingsStore(host, scratch.path() / "missing" / "setting.xml").load());
    const auto boxes = host.sink.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("FileIO save error\n", 0), 0u) << boxes[0].text;
    EXPECT_EQ(archiveText(host.live), archiveText(before));
}

// Fault: values were taken from the file unchecked: tcp_port 70000 listened on 4464, -1
// on 65535, and an roi of INT_MIN reached signed overflow in the capture loop. Each value
// out of range is named, takes its default, and the rest of the file still loads.
TEST_F(SettingsStoreTest, OutOfRangeValuesTakeTheirDefaultAndTheRestLoads)
{
    struct RangeCase
    {
        DamageCase damage;
        std::string reported; // the box's line for it
        std::function<void(OcuParam&)> expect;
        bool result; // camera values make the load false
    };
    const OcuParam defaults;
    const RangeCase cases[] = {
        {{"<tcp_port>51001<", "<tcp_port>70000<", "port beyond 16 bits"},
         "Nio_Parameter/tcp_port: 70000 is outside 0..65535; the default 50001 is used",
         [&](OcuParam& p) { p.nio.tcp_port = defaults.nio.tcp_port; },
         true},
        {{"<udp_str_port>51003<", "<udp_str_port>-1<", "negative port"},
         "Nio_Parameter/udp_str_port: -1 is outside 0..65535; the default 50003 is used",
         [&](OcuParam& p) { p.nio.udp_str_port = defaults.nio.udp_str_port; },
         true},
        {{"<left>11<", "<left>-2147483648<", "roi at INT_MIN"},
         "ImgProc_Parameter/roi/left: -2147483648 is outside 0..65535; the default 0 is used",
         [&](OcuParam& p) { p.imgProc.roi.left = 0; },
         true},
        {{"<PupilThreshold>41<", "<PupilThreshold>300<", "threshold above a grey level"},
         "ImgProc_Parameter/PupilThreshold: 300 is outside 0..255; the default 36 is used",
         [&](OcuParam& p) { p.imgProc.PupilThreshold = 36; },
         true},
        {{"<mode>2<", "<mode>7<", "transform mode that does not exist"},
         "ImgProc_Parameter/pc/mode: 7 is outside 0..2; the default 0 is used",
         [&](OcuParam& p) { p.imgProc.pc.mode = 0; },
         true},
        {{"<mv_num>5<", "<mv_num>0<", "filter length 0 makes the output 0"},
         "Output_Parameter/mv_num: 0 is outside 1..65535; the default 10 is used",
         [&](OcuParam& p) { p.output.mv_num = 10; },
         true},
        {{"<pixel_amp>1.20000000000000000e+01<", "<pixel_amp>0<", "amplitude divides"},
         "Dac_Parameter/pixel_amp: 0 would divide by zero; the default 10 is used",
         [&](OcuParam& p) { p.dac.pixel_amp = 10.0; },
         true},
        {{"<StreamBufferCount>8589934592<", "<StreamBufferCount>0<", "camera without buffers"},
         "SPINNAKER_CAMERA_PARAM/StreamBufferCount: 0 is not above 0; the camera's own value 10 "
         "is used",
         [&](OcuParam& p) { p.camera.StreamBufferCount = 10; },
         false},
    };
    const OcuParam edited = everyFieldChanged();
    host.live = edited;
    SettingsStore(host, file).save();
    const std::string good = readBytes(file);

    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.damage.why);
        writeBytes(file, damaged(good, c.damage));
        restart();
        EXPECT_EQ(SettingsStore(host, file).load(), c.result);
        const auto boxes = host.sink.shown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Ocumetra Error Message");
        EXPECT_EQ(boxes[0].text, "Settings out of range\n" + c.reported + "\n");
        OcuParam expected = edited;
        c.expect(expected);
        EXPECT_EQ(archiveText(host.live), archiveText(expected)) << "only that value changed";
    }
}

// Fault: any load error ran the camera at 1 frame per second (the default camera group's
// frame rate 0 is the camera's minimum) and the shutdown saved that over the user's file,
// so every later start ran at 1 fps without a word; a frame rate of 0 or below in a
// readable file did the same. Now the camera keeps its own values, an unreadable file is
// kept beside a fresh one, and a second start runs as the first with no message.
TEST_F(SettingsStoreTest, DamagedFilesLeaveTheCameraAtItsOwnFrameRate)
{
    struct Case
    {
        const char* why;
        std::function<std::string(const std::string&)> damage;
        std::string cause; // a piece of the box's text
        bool unreadable;
        double rate = 500.0; // the camera's frame rate after the load: its own
    };
    auto replaced = [](const char* from, const char* to) {
        return [=](const std::string& good) { return damaged(good, {from, to, ""}); };
    };
    const Case cases[] = {
        {"truncated", [](const std::string& good) { return good.substr(0, good.size() / 3); },
         "element ", true},
        {"not XML", [](const std::string&) { return std::string("frame rate = 60\n"); },
         "the archive header", true},
        {"nan in ExposureTime",
         replaced("<ExposureTime>1.23450000000000000e+03<", "<ExposureTime>nan<"),
         "element SPINNAKER_CAMERA_PARAM/ExposureTime", true},
        {"inf as the frame rate",
         replaced("<AcquisitionFrameRate>4.37500000000000000e+02<", "<AcquisitionFrameRate>inf<"),
         "element SPINNAKER_CAMERA_PARAM/AcquisitionFrameRate", true},
        {"frame rate 0",
         replaced("<AcquisitionFrameRate>4.37500000000000000e+02<", "<AcquisitionFrameRate>0<"),
         "SPINNAKER_CAMERA_PARAM/AcquisitionFrameRate: 0 is not above 0; the camera's own value "
         "500 is used",
         false},
        {"frame rate -60",
         replaced("<AcquisitionFrameRate>4.37500000000000000e+02<", "<AcquisitionFrameRate>-60<"),
         "SPINNAKER_CAMERA_PARAM/AcquisitionFrameRate: -60 is not above 0; the camera's own "
         "value 500 is used",
         false},
        {"frame rate below the camera's minimum",
         replaced("<AcquisitionFrameRate>4.37500000000000000e+02<", "<AcquisitionFrameRate>0.5<"),
         "SPINNAKER_CAMERA_PARAM/AcquisitionFrameRate: 0.5 is below the camera's minimum 1; the "
         "camera's own value 500 is used",
         false},
        {"gain above the camera's maximum", replaced("<Gain>6.01999999999999957e+00<", "<Gain>48<"),
         "SPINNAKER_CAMERA_PARAM/Gain: 48 is above the camera's maximum 24; the camera's own "
         "value 0 is used",
         false, 437.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
            std::filesystem::remove(entry.path());
        }
        restart();
        host.limits.frameRate = NodeRange{1.0, 1000.0};
        host.limits.gain = NodeRange{0.0, 24.0};
        host.live = everyFieldChanged();
        host.live.camera.SerialNumber = "20010203";
        host.live.camera.DeviceModelName = "SimEye <Mono> & Co";
        SettingsStore(host, file).save();
        const std::string bad = c.damage(readBytes(file));
        writeBytes(file, bad);

        restart();
        host.limits.frameRate = NodeRange{1.0, 1000.0};
        host.limits.gain = NodeRange{0.0, 24.0};
        SettingsStore first(host, file);
        EXPECT_FALSE(first.load());
        EXPECT_EQ(host.cameraNodes.AcquisitionFrameRate, c.rate) << "the camera's own rate";
        EXPECT_EQ(host.live.camera.AcquisitionFrameRate, c.rate);
        const auto boxes = host.sink.shown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(c.cause), std::string::npos) << boxes[0].text;
        EXPECT_EQ(first.lastLoad().unreadable, c.unreadable);
        EXPECT_EQ(first.lastLoad().outOfRange, !c.unreadable);
        if (c.unreadable) {
            // The original, byte for byte, beside a fresh file.
            const auto kept = first.lastLoad().keptAs;
            EXPECT_EQ(kept.parent_path(), file.parent_path());
            EXPECT_EQ(readBytes(kept), bad);
            EXPECT_NE(boxes[0].text.find(kept.string()), std::string::npos) << boxes[0].text;
            EXPECT_NE(readBytes(file), bad);
        }
        first.save(); // the shutdown

        // A second start runs at the same rate, and says nothing.
        restart();
        SettingsStore second(host, file);
        EXPECT_TRUE(second.load());
        EXPECT_TRUE(host.sink.shown().empty());
        EXPECT_EQ(host.cameraNodes.AcquisitionFrameRate, c.rate);
    }
}

// A kept file never overwrites an earlier one.
TEST(SettingsAsideName, AddsACounterWhenTheNameIsTaken)
{
    ScratchFolder scratch;
    const auto file = scratch.path() / "setting.xml";
    EXPECT_EQ(asideName(file, "20261215-113000").filename(), "setting.xml.bad-20261215-113000");
    writeBytes(scratch.path() / "setting.xml.bad-20261215-113000", "a");
    writeBytes(scratch.path() / "setting.xml.bad-20261215-113000-2", "b");
    EXPECT_EQ(asideName(file, "20261215-113000").filename(), "setting.xml.bad-20261215-113000-3");
}

// Fault: a load error showed the library's bare text ("input stream error-Resource
// temporarily unavailable" for an empty file), naming neither element nor cause.
TEST_F(SettingsStoreTest, LoadErrorsNameTheElementAtFault)
{
    struct NamedCase
    {
        DamageCase damage;
        std::string description;
    };
    const NamedCase cases[] = {
        {{"\t\t<PupilThreshold>41</PupilThreshold>\n\t\t<RefThreshold>201</RefThreshold>\n",
          "\t\t<RefThreshold>201</RefThreshold>\n\t\t<PupilThreshold>41</PupilThreshold>\n",
          "two elements swapped"},
         "element ImgProc_Parameter/PupilThreshold: XML start/end tag mismatch - PupilThreshold"},
        {{"\t\t<udp_int_port>51002</udp_int_port>\n", "", "element missing"},
         "element Nio_Parameter/udp_int_port: XML start/end tag mismatch - udp_int_port"},
        {{"<Gamma>", "<Gamma>x", "value that does not parse"},
         "element SPINNAKER_CAMERA_PARAM/Gamma: a value that does not parse, or the file ends "
         "early"},
        {{"<count>9</count>", "<count>10</count>", "array count above the array"},
         "element ImgProc_Parameter/pc/tr: array count larger than the array"},
        {{"</num>", "</numz>", "inside an array item"},
         "element Calibration_Parameter/pd/item 0/num: XML start/end tag mismatch - num"},
        {{"version=\"19\">", "version=\"20\">", "newer archive"},
         "the archive header: archive version newer than 19"},
        {{"</boost_serialization>", "", "closing tag missing"},
         "the end of the file: the closing </boost_serialization> tag is missing or damaged"},
        {{"", "", "empty file"}, "the file is empty"},
    };
    host.live = everyFieldChanged();
    SettingsStore(host, file).save();
    const std::string good = readBytes(file);
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.damage.why);
        writeBytes(file, c.damage.from.empty() ? std::string() : damaged(good, c.damage));
        host.sink.clear();
        SettingsStore store(host, file);
        EXPECT_FALSE(store.load());
        const auto boxes = host.sink.shown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "FileIO load error\n" + c.description +
                                     "\nUse default settings.\nThe file as it was is kept as " +
                                     store.lastLoad().keptAs.string() + ".\n");
        EXPECT_TRUE(store.lastLoad().unreadable);
        EXPECT_EQ(store.lastLoad().problem, c.description);
        std::filesystem::remove(store.lastLoad().keptAs);
    }

    // A folder where the file should be opens as a stream but cannot be read.
    const std::filesystem::path folder = scratch.path() / "folder.xml";
    std::filesystem::create_directories(folder);
    host.sink.clear();
    SettingsStore store(host, folder);
    EXPECT_FALSE(store.load());
    const auto boxes = host.sink.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "FileIO load error\nthe file cannot be read\nUse default "
                             "settings.\nThe file as it was is kept as " +
                                 store.lastLoad().keptAs.string() + ".\n");
    EXPECT_TRUE(std::filesystem::is_directory(store.lastLoad().keptAs));
}

TEST(SettingsStorePath, IsSettingXmlBesideTheExecutable)
{
    const std::filesystem::path path = defaultSettingsPath();
    EXPECT_EQ(path.filename(), "setting.xml");
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "ocu_settings_store_tests")) << path;
}

} // namespace
} // namespace ocu::testing
