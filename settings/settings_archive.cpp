// SPDX-License-Identifier: GPL-3.0-or-later
// Serializers of the settings groups and the settings file's wide XML archive.
#include "settings/settings_archive.h"

#include <array>
#include <cstddef>
#include <istream>
#include <iterator>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/utf8_codecvt_facet.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/wrapper.hpp>
#include <boost/version.hpp>

// The archive version in the file header belongs to the Boost release; another release
// would write files that older builds of the tracker refuse.
static_assert(BOOST_VERSION == 108100, "the settings file format is that of Boost 1.81");

// Every settings type is stored by value, never through a pointer: the file carries
// tracking_level="0" on each first element, and no object ids.
BOOST_CLASS_TRACKING(ocu::OcuParam, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::ImgProc_Parameter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::tagRECT, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::pc_param, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::pr_param, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::rc_param, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::SPINNAKER_CAMERA_PARAM, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::CameraView_Parameter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::Calibration_Parameter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::PointData, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::Output_Parameter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::XY_double, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::Dac_Parameter, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ocu::Nio_Parameter, boost::serialization::track_never)

namespace ocu {
namespace {

// The elements being read, outermost first, while readSettingsArchive runs on this
// thread (null otherwise). `field` pushes a name before reading the element and pops it
// after; an exception skips the pop, so the trace then names the element at fault.
thread_local std::vector<std::string>* readTrace = nullptr;
// The text being read while readSettingsArchive runs on this thread (null otherwise).
thread_local std::wistream* readStream = nullptr;

// True when the next element in the text being read is `name`. Elements added to the end
// of a group after files without them were written are read only when present, so those
// older files still load (with the group's default for the new element).
bool nextElementIs(const char* name)
{
    if (readStream == nullptr) {
        return false;
    }
    std::wistream& in = *readStream;
    const auto start = in.tellg();
    in >> std::ws;
    std::wstring expected = L"<";
    for (const char* p = name; *p != '\0'; ++p) {
        expected.push_back(static_cast<wchar_t>(*p));
    }
    std::wstring seen;
    wchar_t ch = 0;
    while (seen.size() < expected.size() && in.get(ch)) {
        seen.push_back(ch);
    }
    const auto after = in.peek();
    const bool found = seen == expected && (after == L'>' || after == L' ' || after == L'\t');
    in.clear();
    in.seekg(start);
    return found;
}

template <class Archive, class T> void field(Archive& ar, const char* name, T& value)
{
    if constexpr (Archive::is_loading::value) {
        if (readTrace != nullptr) {
            readTrace->emplace_back(name);
        }
        ar >> boost::serialization::make_nvp(name, value);
        if (readTrace != nullptr) {
            readTrace->pop_back();
        }
    } else {
        ar << boost::serialization::make_nvp(name, value);
    }
}

// A fixed array as the file stores it: <count>, then one <item> per element. Reading
// checks the count against the array's size before any item is read, so that a damaged
// count is an archive error and never an allocation or a write past the end. A count
// below the size reads that many items and leaves the rest untouched.
template <class T, std::size_t N>
class FixedArray : public boost::serialization::wrapper_traits<const FixedArray<T, N>>
{
public:
    explicit FixedArray(std::array<T, N>& target) : items(target) {}

    template <class Archive> void save(Archive& ar, const unsigned int /*version*/) const
    {
        const boost::serialization::collection_size_type count(N);
        ar << boost::serialization::make_nvp("count", count);
        for (const T& item : items) {
            ar << boost::serialization::make_nvp("item", item);
        }
    }

    template <class Archive> void load(Archive& ar, const unsigned int /*version*/)
    {
        boost::serialization::collection_size_type count(0);
        field(ar, "count", count);
        if (static_cast<std::size_t>(count) > N) {
            boost::serialization::throw_exception(boost::archive::archive_exception(
                boost::archive::archive_exception::array_size_too_short));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (readTrace != nullptr) {
                readTrace->push_back("item " + std::to_string(i));
            }
            ar >> boost::serialization::make_nvp("item", items[i]);
            if (readTrace != nullptr) {
                readTrace->pop_back();
            }
        }
    }

    BOOST_SERIALIZATION_SPLIT_MEMBER()

private:
    std::array<T, N>& items;
};

// Every settings class is at version 0. The library no longer refuses a newer class
// version on its own, and such a file may have another element list.
void refuseNewerClassVersion(unsigned int version)
{
    if (version > 0) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::unsupported_class_version));
    }
}

// An element added to the end of its group: always written, read when the file has it.
template <class Archive, class T> void trailingField(Archive& ar, const char* name, T& value)
{
    if constexpr (Archive::is_loading::value) {
        if (!nextElementIs(name)) {
            return;
        }
    }
    field(ar, name, value);
}

template <class Archive, class T, std::size_t N>
void fixedArray(Archive& ar, const char* name, std::array<T, N>& items)
{
    FixedArray<T, N> wrapper(items);
    field(ar, name, wrapper);
}

// The archive's destructor reads the closing boost_serialization tag and throws from
// the destructor when it is missing, which ends the process. So the tag is checked here,
// while an exception can still be caught, and the stream is then left failed, which makes
// the destructor skip its own read.
void expectClosingTag(std::wistream& in)
{
    in >> std::ws; // the archive turned skipws off
    const std::wstring tag = L"</boost_serialization";
    std::wstring seen;
    wchar_t ch = 0;
    while (seen.size() < tag.size() && in.get(ch)) {
        seen.push_back(ch);
    }
    bool closed = seen == tag;
    if (closed) {
        in >> std::ws;
        closed = in.get(ch) && ch == L'>';
    }
    in.setstate(std::ios::failbit);
    if (!closed) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error));
    }
}

// What went wrong, in words: the library's own text for some errors ends in an unrelated
// system error ("input stream error-Resource temporarily unavailable").
std::string describeReadError(const std::exception& error)
{
    using boost::archive::archive_exception;
    if (dynamic_cast<const boost::archive::xml_archive_exception*>(&error) != nullptr) {
        return error.what(); // names the tag, e.g. "XML start/end tag mismatch - Gain"
    }
    const auto* archive = dynamic_cast<const archive_exception*>(&error);
    if (archive == nullptr) {
        return error.what();
    }
    switch (archive->code) {
    case archive_exception::input_stream_error:
        return "a value that does not parse, or the file ends early";
    case archive_exception::invalid_signature:
        return "not a settings archive (wrong signature)";
    case archive_exception::unsupported_version:
        return "archive version newer than " + std::to_string(kSettingsArchiveVersion);
    case archive_exception::unsupported_class_version:
        return "class version newer than this program writes";
    case archive_exception::array_size_too_short:
        return "array count larger than the array";
    default:
        return error.what();
    }
}

// "element Nio_Parameter/tcp_port" (the root left out unless it is the whole trace).
std::string describePlace(const std::vector<std::string>& trace)
{
    if (trace.empty()) {
        return "the archive header";
    }
    std::string place = "element ";
    const std::size_t first = trace.size() > 1 ? 1 : 0;
    for (std::size_t i = first; i < trace.size(); ++i) {
        place += (i > first ? "/" : "") + trace[i];
    }
    return place;
}

} // namespace

SettingsReadError::SettingsReadError(const std::string& description)
    : std::runtime_error(description)
{
}

// Element lists in file order. The names are the field names; the file order differs
// from the member order in Output_Parameter and Dac_Parameter, and the transforms mix
// their own members with those of trans_param.

template <class Archive> void serialize(Archive& ar, tagRECT& r, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "left", r.left);
    field(ar, "top", r.top);
    field(ar, "right", r.right);
    field(ar, "bottom", r.bottom);
}

template <class Archive> void serializeTransformTail(Archive& ar, trans_param& t)
{
    fixedArray(ar, "tr", t.tr);
    field(ar, "mode", t.mode);
    field(ar, "mode_enabled", t.mode_enabled);
    field(ar, "exprate", t.exprate);
    field(ar, "offset_ax", t.offset_ax);
    field(ar, "offset_ay", t.offset_ay);
    field(ar, "rotation_cos", t.rotation_cos);
    field(ar, "rotation_sin", t.rotation_sin);
}

template <class Archive> void serialize(Archive& ar, pc_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "ox", t.ox);
    field(ar, "oy", t.oy);
    field(ar, "radius", t.radius);
    serializeTransformTail(ar, t);
}

template <class Archive> void serialize(Archive& ar, pr_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "offx", t.offx);
    field(ar, "offy", t.offy);
    field(ar, "pcl", t.pcl);
    serializeTransformTail(ar, t);
}

template <class Archive> void serialize(Archive& ar, rc_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "ox", t.ox);
    field(ar, "oy", t.oy);
    field(ar, "radius", t.radius);
    field(ar, "offx", t.offx);
    field(ar, "offy", t.offy);
    serializeTransformTail(ar, t);
}

template <class Archive>
void serialize(Archive& ar, ImgProc_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "PupilThreshold", g.PupilThreshold);
    field(ar, "RefThreshold", g.RefThreshold);
    field(ar, "PermissiveAngle", g.PermissiveAngle);
    field(ar, "PermissiveLength", g.PermissiveLength);
    field(ar, "IsTopAcquisition", g.IsTopAcquisition);
    field(ar, "IsBottomAcquisition", g.IsBottomAcquisition);
    field(ar, "IsGleaningAcquisition", g.IsGleaningAcquisition);
    field(ar, "IsMovingROI", g.IsMovingROI);
    field(ar, "IsUsePreviousImage", g.IsUsePreviousImage);
    field(ar, "SearchEdgeLength", g.SearchEdgeLength);
    field(ar, "BlinkThreshold", g.BlinkThreshold);
    field(ar, "roi", g.roi);
    field(ar, "pc", g.pc);
    field(ar, "pr", g.pr);
    field(ar, "rc", g.rc);
    trailingField(ar, "IsSmallPupilSearch", g.IsSmallPupilSearch);
}

// BlackLevelSelector is not part of the file; a load leaves it as it was.
template <class Archive>
void serialize(Archive& ar, SPINNAKER_CAMERA_PARAM& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "SerialNumber", g.SerialNumber);
    field(ar, "DeviceModelName", g.DeviceModelName);
    field(ar, "StreamBufferHandlingMode", g.StreamBufferHandlingMode);
    field(ar, "StreamBufferCountMode", g.StreamBufferCountMode);
    field(ar, "StreamBufferCount", g.StreamBufferCount);
    field(ar, "AdcBitDepth", g.AdcBitDepth);
    field(ar, "PixelFormat", g.PixelFormat);
    field(ar, "BinningSelector", g.BinningSelector);
    field(ar, "BinningH", g.BinningH);
    field(ar, "BinningV", g.BinningV);
    field(ar, "OffsetX", g.OffsetX);
    field(ar, "OffsetY", g.OffsetY);
    field(ar, "w", g.w);
    field(ar, "h", g.h);
    field(ar, "AcquisitionMode", g.AcquisitionMode);
    field(ar, "AcquisitionFrameRateEnable", g.AcquisitionFrameRateEnable);
    field(ar, "AcquisitionFrameRateAuto", g.AcquisitionFrameRateAuto);
    field(ar, "AcquisitionFrameRate", g.AcquisitionFrameRate);
    field(ar, "pgrExposureCompensationAuto", g.pgrExposureCompensationAuto);
    field(ar, "pgrExposureCompensation", g.pgrExposureCompensation);
    field(ar, "ExposureMode", g.ExposureMode);
    field(ar, "ExposureAuto", g.ExposureAuto);
    field(ar, "ExposureTime", g.ExposureTime);
    field(ar, "GainAuto", g.GainAuto);
    field(ar, "Gain", g.Gain);
    field(ar, "BlackLevel", g.BlackLevel);
    field(ar, "GammaEnable", g.GammaEnable);
    field(ar, "Gamma", g.Gamma);
}

template <class Archive>
void serialize(Archive& ar, CameraView_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "IsPupilOutline", g.IsPupilOutline);
    field(ar, "IsPupilCenter", g.IsPupilCenter);
    field(ar, "IsUnderThreshold", g.IsUnderThreshold);
    field(ar, "IsPupilEdge", g.IsPupilEdge);
    field(ar, "IsRoi", g.IsRoi);
    field(ar, "IsInformation", g.IsInformation);
    field(ar, "IsMirrorImage", g.IsMirrorImage);
    field(ar, "IsMinorAxis", g.IsMinorAxis);
    field(ar, "IsReflection", g.IsReflection);
}

template <class Archive> void serialize(Archive& ar, PointData& p, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "pcx", p.pcx);
    field(ar, "pcy", p.pcy);
    field(ar, "rpx", p.rpx);
    field(ar, "rpy", p.rpy);
    field(ar, "pas", p.pas);
    field(ar, "pal", p.pal);
    field(ar, "pss", p.pss);
    field(ar, "psl", p.psl);
    field(ar, "objx", p.objx);
    field(ar, "objy", p.objy);
    field(ar, "objz", p.objz);
    field(ar, "objax", p.objax);
    field(ar, "objay", p.objay);
    field(ar, "num", p.num);
}

template <class Archive>
void serialize(Archive& ar, Calibration_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "PassiveCalibSd", g.PassiveCalibSd);
    fixedArray(ar, "map", g.map);
    fixedArray(ar, "pd", g.pd);
    field(ar, "mapPosition", g.mapPosition);
    field(ar, "FixationRangePixel", g.FixationRangePixel);
    field(ar, "FixationRangeAngle", g.FixationRangeAngle);
    field(ar, "FixationDuration", g.FixationDuration);
    trailingField(ar, "ValidationGoodMean", g.ValidationGoodMean);
    trailingField(ar, "ValidationGoodWorst", g.ValidationGoodWorst);
    trailingField(ar, "ValidationFairMean", g.ValidationFairMean);
    trailingField(ar, "ValidationFairWorst", g.ValidationFairWorst);
    trailingField(ar, "PupilScaleMmPerPixel", g.PupilScaleMmPerPixel);
    trailingField(ar, "PupilScaleSource", g.PupilScaleSource);
    trailingField(ar, "PupilScaleWidth", g.PupilScaleWidth);
    trailingField(ar, "PupilScaleHeight", g.PupilScaleHeight);
    trailingField(ar, "PupilScaleBinningH", g.PupilScaleBinningH);
    trailingField(ar, "PupilScaleBinningV", g.PupilScaleBinningV);
    trailingField(ar, "PupilScaleDate", g.PupilScaleDate);
    trailingField(ar, "EyeballRadiusMm", g.EyeballRadiusMm);
}

template <class Archive> void serialize(Archive& ar, XY_double& p, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "x", p.x);
    field(ar, "y", p.y);
}

template <class Archive>
void serialize(Archive& ar, Output_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "method", g.method);
    field(ar, "IsAutoMode", g.IsAutoMode);
    field(ar, "IsSave", g.IsSave);
    field(ar, "IsSaveDev", g.IsSaveDev);
    field(ar, "nr_mode", g.nr_mode);
    field(ar, "mv_num", g.mv_num);
    field(ar, "me_num", g.me_num);
    field(ar, "Flip", g.Flip);
    trailingField(ar, "VideoMinFreeMB", g.VideoMinFreeMB);
    trailingField(ar, "HistoryMemoryMB", g.HistoryMemoryMB);
}

template <class Archive> void serialize(Archive& ar, Dac_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "model", g.model);
    field(ar, "name", g.name);
    field(ar, "failuremode", g.failuremode);
    field(ar, "pixel_h", g.pixel_h);
    field(ar, "pixel_v", g.pixel_v);
    field(ar, "pixel_amp", g.pixel_amp);
    field(ar, "cam_h", g.cam_h);
    field(ar, "cam_v", g.cam_v);
    field(ar, "cam_amp", g.cam_amp);
    field(ar, "obj_h", g.obj_h);
    field(ar, "obj_v", g.obj_v);
    field(ar, "obj_amp", g.obj_amp);
    field(ar, "pupil", g.pupil);
    field(ar, "pupil_amp", g.pupil_amp);
    field(ar, "IsHalf", g.IsHalf);
}

template <class Archive> void serialize(Archive& ar, Nio_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "tcp_port", g.tcp_port);
    field(ar, "udp_int_port", g.udp_int_port);
    field(ar, "udp_str_port", g.udp_str_port);
}

// The element names of the groups are their type names, not the OcuParam member names.
template <class Archive> void serialize(Archive& ar, OcuParam& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    field(ar, "ImgProc_Parameter", g.imgProc);
    field(ar, "SPINNAKER_CAMERA_PARAM", g.camera);
    field(ar, "CameraView_Parameter", g.cameraView);
    field(ar, "Calibration_Parameter", g.calibration);
    field(ar, "Output_Parameter", g.output);
    field(ar, "Dac_Parameter", g.dac);
    field(ar, "Nio_Parameter", g.nio);
}

void writeSettingsArchive(std::wostream& out, const OcuParam& groups)
{
    // The archive's destructor writes the closing boost_serialization tag, so it must
    // end before the caller closes the stream.
    boost::archive::xml_woarchive archive(out);
    archive << boost::serialization::make_nvp("Ocumetra_Parameter", groups);
}

void readSettingsArchive(std::wistream& in, OcuParam& groups)
{
    if (!in) {
        throw SettingsReadError("the file cannot be opened");
    }
    if (in.peek() == std::char_traits<wchar_t>::eof()) {
        throw SettingsReadError(in.bad() ? "the file cannot be read" : "the file is empty");
    }
    // The archive reads a copy of the text in memory, where the reader can look ahead for
    // an optional element (nextElementIs) and go back. The file is UTF-8, as the archive
    // would have decoded it.
    std::wistringstream text;
    try {
        in.imbue(std::locale(in.getloc(), new boost::archive::detail::utf8_codecvt_facet));
        text.str(std::wstring(std::istreambuf_iterator<wchar_t>(in),
                              std::istreambuf_iterator<wchar_t>()));
    } catch (const std::exception&) {
        throw SettingsReadError("the file is not UTF-8 text");
    }
    if (in.bad()) {
        throw SettingsReadError("the file cannot be read");
    }
    std::vector<std::string> trace;
    struct TraceGuard
    {
        TraceGuard(std::vector<std::string>& t, std::wistream& s)
        {
            readTrace = &t;
            readStream = &s;
        }
        ~TraceGuard()
        {
            readTrace = nullptr;
            readStream = nullptr;
        }
        TraceGuard(const TraceGuard&) = delete;
        TraceGuard& operator=(const TraceGuard&) = delete;
    } guard(trace, text);
    bool atEnd = false;
    try {
        boost::archive::xml_wiarchive archive(text);
        // The XML input archive accepts any version in the header; a newer writer may
        // have changed the layout, so only what this build writes is read.
        if (archive.get_library_version() >
            boost::archive::library_version_type(kSettingsArchiveVersion)) {
            boost::serialization::throw_exception(boost::archive::archive_exception(
                boost::archive::archive_exception::unsupported_version));
        }
        field(archive, "Ocumetra_Parameter", groups);
        atEnd = true;
        expectClosingTag(text);
    } catch (const SettingsReadError&) {
        throw;
    } catch (const std::exception& e) {
        if (atEnd) {
            throw SettingsReadError("the end of the file: the closing </boost_serialization> "
                                    "tag is missing or damaged");
        }
        throw SettingsReadError(describePlace(trace) + ": " + describeReadError(e));
    }
}

} // namespace ocu
