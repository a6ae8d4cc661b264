// SPDX-License-Identifier: GPL-3.0-or-later
// Serializers of the settings groups and the settings file's wide XML archive.
#include "settings/settings_archive.h"

#include <array>
#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

#include <boost/archive/archive_exception.hpp>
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
        ar >> boost::serialization::make_nvp("count", count);
        if (static_cast<std::size_t>(count) > N) {
            boost::serialization::throw_exception(boost::archive::archive_exception(
                boost::archive::archive_exception::array_size_too_short));
        }
        for (std::size_t i = 0; i < count; ++i) {
            ar >> boost::serialization::make_nvp("item", items[i]);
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

template <class Archive, class T, std::size_t N>
void fixedArray(Archive& ar, const char* name, std::array<T, N>& items)
{
    FixedArray<T, N> wrapper(items);
    ar& boost::serialization::make_nvp(name, wrapper);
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

} // namespace

// Element lists in file order. The names are the field names; the file order differs
// from the member order in Output_Parameter and Dac_Parameter, and the transforms mix
// their own members with those of trans_param.

template <class Archive> void serialize(Archive& ar, tagRECT& r, const unsigned int version)
{
    refuseNewerClassVersion(version);
    ar& boost::serialization::make_nvp("left", r.left);
    ar& boost::serialization::make_nvp("top", r.top);
    ar& boost::serialization::make_nvp("right", r.right);
    ar& boost::serialization::make_nvp("bottom", r.bottom);
}

template <class Archive> void serializeTransformTail(Archive& ar, trans_param& t)
{
    fixedArray(ar, "tr", t.tr);
    ar& boost::serialization::make_nvp("mode", t.mode);
    ar& boost::serialization::make_nvp("mode_enabled", t.mode_enabled);
    ar& boost::serialization::make_nvp("exprate", t.exprate);
    ar& boost::serialization::make_nvp("offset_ax", t.offset_ax);
    ar& boost::serialization::make_nvp("offset_ay", t.offset_ay);
    ar& boost::serialization::make_nvp("rotation_cos", t.rotation_cos);
    ar& boost::serialization::make_nvp("rotation_sin", t.rotation_sin);
}

template <class Archive> void serialize(Archive& ar, pc_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    ar& boost::serialization::make_nvp("ox", t.ox);
    ar& boost::serialization::make_nvp("oy", t.oy);
    ar& boost::serialization::make_nvp("radius", t.radius);
    serializeTransformTail(ar, t);
}

template <class Archive> void serialize(Archive& ar, pr_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    ar& boost::serialization::make_nvp("offx", t.offx);
    ar& boost::serialization::make_nvp("offy", t.offy);
    ar& boost::serialization::make_nvp("pcl", t.pcl);
    serializeTransformTail(ar, t);
}

template <class Archive> void serialize(Archive& ar, rc_param& t, const unsigned int version)
{
    refuseNewerClassVersion(version);
    ar& boost::serialization::make_nvp("ox", t.ox);
    ar& boost::serialization::make_nvp("oy", t.oy);
    ar& boost::serialization::make_nvp("radius", t.radius);
    ar& boost::serialization::make_nvp("offx", t.offx);
    ar& boost::serialization::make_nvp("offy", t.offy);
    serializeTransformTail(ar, t);
}

template <class Archive>
void serialize(Archive& ar, ImgProc_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("PupilThreshold", g.PupilThreshold);
    ar& make_nvp("RefThreshold", g.RefThreshold);
    ar& make_nvp("PermissiveAngle", g.PermissiveAngle);
    ar& make_nvp("PermissiveLength", g.PermissiveLength);
    ar& make_nvp("IsTopAcquisition", g.IsTopAcquisition);
    ar& make_nvp("IsBottomAcquisition", g.IsBottomAcquisition);
    ar& make_nvp("IsGleaningAcquisition", g.IsGleaningAcquisition);
    ar& make_nvp("IsMovingROI", g.IsMovingROI);
    ar& make_nvp("IsUsePreviousImage", g.IsUsePreviousImage);
    ar& make_nvp("SearchEdgeLength", g.SearchEdgeLength);
    ar& make_nvp("BlinkThreshold", g.BlinkThreshold);
    ar& make_nvp("roi", g.roi);
    ar& make_nvp("pc", g.pc);
    ar& make_nvp("pr", g.pr);
    ar& make_nvp("rc", g.rc);
}

// BlackLevelSelector is not part of the file; a load leaves it as it was.
template <class Archive>
void serialize(Archive& ar, SPINNAKER_CAMERA_PARAM& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("SerialNumber", g.SerialNumber);
    ar& make_nvp("DeviceModelName", g.DeviceModelName);
    ar& make_nvp("StreamBufferHandlingMode", g.StreamBufferHandlingMode);
    ar& make_nvp("StreamBufferCountMode", g.StreamBufferCountMode);
    ar& make_nvp("StreamBufferCount", g.StreamBufferCount);
    ar& make_nvp("AdcBitDepth", g.AdcBitDepth);
    ar& make_nvp("PixelFormat", g.PixelFormat);
    ar& make_nvp("BinningSelector", g.BinningSelector);
    ar& make_nvp("BinningH", g.BinningH);
    ar& make_nvp("BinningV", g.BinningV);
    ar& make_nvp("OffsetX", g.OffsetX);
    ar& make_nvp("OffsetY", g.OffsetY);
    ar& make_nvp("w", g.w);
    ar& make_nvp("h", g.h);
    ar& make_nvp("AcquisitionMode", g.AcquisitionMode);
    ar& make_nvp("AcquisitionFrameRateEnable", g.AcquisitionFrameRateEnable);
    ar& make_nvp("AcquisitionFrameRateAuto", g.AcquisitionFrameRateAuto);
    ar& make_nvp("AcquisitionFrameRate", g.AcquisitionFrameRate);
    ar& make_nvp("pgrExposureCompensationAuto", g.pgrExposureCompensationAuto);
    ar& make_nvp("pgrExposureCompensation", g.pgrExposureCompensation);
    ar& make_nvp("ExposureMode", g.ExposureMode);
    ar& make_nvp("ExposureAuto", g.ExposureAuto);
    ar& make_nvp("ExposureTime", g.ExposureTime);
    ar& make_nvp("GainAuto", g.GainAuto);
    ar& make_nvp("Gain", g.Gain);
    ar& make_nvp("BlackLevel", g.BlackLevel);
    ar& make_nvp("GammaEnable", g.GammaEnable);
    ar& make_nvp("Gamma", g.Gamma);
}

template <class Archive>
void serialize(Archive& ar, CameraView_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("IsPupilOutline", g.IsPupilOutline);
    ar& make_nvp("IsPupilCenter", g.IsPupilCenter);
    ar& make_nvp("IsUnderThreshold", g.IsUnderThreshold);
    ar& make_nvp("IsPupilEdge", g.IsPupilEdge);
    ar& make_nvp("IsRoi", g.IsRoi);
    ar& make_nvp("IsInformation", g.IsInformation);
    ar& make_nvp("IsMirrorImage", g.IsMirrorImage);
    ar& make_nvp("IsMinorAxis", g.IsMinorAxis);
    ar& make_nvp("IsReflection", g.IsReflection);
}

template <class Archive> void serialize(Archive& ar, PointData& p, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("pcx", p.pcx);
    ar& make_nvp("pcy", p.pcy);
    ar& make_nvp("rpx", p.rpx);
    ar& make_nvp("rpy", p.rpy);
    ar& make_nvp("pas", p.pas);
    ar& make_nvp("pal", p.pal);
    ar& make_nvp("pss", p.pss);
    ar& make_nvp("psl", p.psl);
    ar& make_nvp("objx", p.objx);
    ar& make_nvp("objy", p.objy);
    ar& make_nvp("objz", p.objz);
    ar& make_nvp("objax", p.objax);
    ar& make_nvp("objay", p.objay);
    ar& make_nvp("num", p.num);
}

template <class Archive>
void serialize(Archive& ar, Calibration_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("PassiveCalibSd", g.PassiveCalibSd);
    fixedArray(ar, "map", g.map);
    fixedArray(ar, "pd", g.pd);
    ar& make_nvp("mapPosition", g.mapPosition);
    ar& make_nvp("FixationRangePixel", g.FixationRangePixel);
    ar& make_nvp("FixationRangeAngle", g.FixationRangeAngle);
    ar& make_nvp("FixationDuration", g.FixationDuration);
}

template <class Archive> void serialize(Archive& ar, XY_double& p, const unsigned int version)
{
    refuseNewerClassVersion(version);
    ar& boost::serialization::make_nvp("x", p.x);
    ar& boost::serialization::make_nvp("y", p.y);
}

template <class Archive>
void serialize(Archive& ar, Output_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("method", g.method);
    ar& make_nvp("IsAutoMode", g.IsAutoMode);
    ar& make_nvp("IsSave", g.IsSave);
    ar& make_nvp("IsSaveDev", g.IsSaveDev);
    ar& make_nvp("nr_mode", g.nr_mode);
    ar& make_nvp("mv_num", g.mv_num);
    ar& make_nvp("me_num", g.me_num);
    ar& make_nvp("Flip", g.Flip);
}

template <class Archive> void serialize(Archive& ar, Dac_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("model", g.model);
    ar& make_nvp("name", g.name);
    ar& make_nvp("failuremode", g.failuremode);
    ar& make_nvp("pixel_h", g.pixel_h);
    ar& make_nvp("pixel_v", g.pixel_v);
    ar& make_nvp("pixel_amp", g.pixel_amp);
    ar& make_nvp("cam_h", g.cam_h);
    ar& make_nvp("cam_v", g.cam_v);
    ar& make_nvp("cam_amp", g.cam_amp);
    ar& make_nvp("obj_h", g.obj_h);
    ar& make_nvp("obj_v", g.obj_v);
    ar& make_nvp("obj_amp", g.obj_amp);
    ar& make_nvp("pupil", g.pupil);
    ar& make_nvp("pupil_amp", g.pupil_amp);
    ar& make_nvp("IsHalf", g.IsHalf);
}

template <class Archive> void serialize(Archive& ar, Nio_Parameter& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("tcp_port", g.tcp_port);
    ar& make_nvp("udp_int_port", g.udp_int_port);
    ar& make_nvp("udp_str_port", g.udp_str_port);
}

// The element names of the groups are their type names, not the OcuParam member names.
template <class Archive> void serialize(Archive& ar, OcuParam& g, const unsigned int version)
{
    refuseNewerClassVersion(version);
    using boost::serialization::make_nvp;
    ar& make_nvp("ImgProc_Parameter", g.imgProc);
    ar& make_nvp("SPINNAKER_CAMERA_PARAM", g.camera);
    ar& make_nvp("CameraView_Parameter", g.cameraView);
    ar& make_nvp("Calibration_Parameter", g.calibration);
    ar& make_nvp("Output_Parameter", g.output);
    ar& make_nvp("Dac_Parameter", g.dac);
    ar& make_nvp("Nio_Parameter", g.nio);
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
    boost::archive::xml_wiarchive archive(in);
    // The XML input archive accepts any version in the header; a newer writer may
    // have changed the layout, so only what this build writes is read.
    if (archive.get_library_version() >
        boost::archive::library_version_type(kSettingsArchiveVersion)) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::unsupported_version));
    }
    archive >> boost::serialization::make_nvp("Ocumetra_Parameter", groups);
    expectClosingTag(in);
}

} // namespace ocu
