// SPDX-License-Identifier: GPL-3.0-or-later
// The run description file: JSON through nlohmann::json, written by rename.
#include "output/recording/run_description.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace ocu {
namespace {

using Json = nlohmann::ordered_json;

// Figures that are not numbers (a failed fit) are written as null, which JSON allows.
Json number(double value)
{
    // Infinities become null as well. On reading, numberOf() turns null into 0.0 and figureOf()
    // into NAN, so the reader chosen for a key decides whether the gap stays visible.
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// find() on a value that is not an object returns end(), so a stray array element or a wrongly
// typed entry gives the default here and in the helpers below instead of an exception.
double numberOf(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A figure that may be missing (a target without fixation): null reads as not a number.
double figureOf(const Json& j, const char* key)
{
    // NAN rather than 0.0, because an error of 0 would read as a perfect fit.
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : NAN;
}

// Null gives the empty text, which is how an unset end time survives writing and reading.
std::string textOf(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// A number written with a fraction, even 3.0, is no integer to the library and gives 0.
std::int64_t integerOf(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The counterpart of figuresOf(): a key added or renamed here has to change there too.
Json figuresJson(const RunFigures& f)
{
    Json targets = Json::array();
    for (const TargetFigure& t : f.targets) {
        Json one{{"targetX", number(t.targetX)},
                 {"targetY", number(t.targetY)},
                 {"meanX", number(t.meanX)},
                 {"meanY", number(t.meanY)},
                 {"error", number(t.error)}};
        // No key is written when there is no precision. A precision that is not finite is written
        // as null, and figuresOf() reads both cases as no precision.
        if (t.precision) {
            one["precision"] = number(*t.precision);
        }
        targets.push_back(std::move(one));
    }
    // Created as an object explicitly, since a default Json is null and an empty set of figures
    // should still be written as {}.
    Json extra = Json::object();
    for (const auto& [key, value] : f.extra) {
        extra[key] = number(value);
    }
    return Json{{"kind", f.kind},
                {"time", number(f.time)},
                {"unit", f.unit},
                {"type", f.type},
                {"averageError", number(f.averageError)},
                {"maximalError", number(f.maximalError)},
                {"targets", std::move(targets)},
                {"figures", std::move(extra)}};
}

RunFigures figuresOf(const Json& j)
{
    RunFigures f;
    f.kind = textOf(j, "kind");
    f.time = numberOf(j, "time");
    f.unit = textOf(j, "unit");
    f.type = textOf(j, "type");
    f.averageError = numberOf(j, "averageError");
    f.maximalError = numberOf(j, "maximalError");
    if (const auto it = j.find("targets"); it != j.end() && it->is_array()) {
        for (const Json& t : *it) {
            // Only the error keeps a null apart, as NAN; a null mean position reads as 0.0. To
            // find a target without figures, test the error and not the means.
            TargetFigure one{numberOf(t, "targetX"), numberOf(t, "targetY"), numberOf(t, "meanX"),
                             numberOf(t, "meanY"),   figureOf(t, "error"),   std::nullopt};
            if (t.contains("precision") && t["precision"].is_number()) {
                one.precision = t["precision"].get<double>();
            }
            f.targets.push_back(one);
        }
    }
    if (const auto it = j.find("figures"); it != j.end() && it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            // Entries keep the order of the file, because ordered_json does not sort its keys.
            f.extra.emplace_back(key, value.is_number() ? value.get<double>() : NAN);
        }
    }
    return f;
}

} // namespace

// The unit follows from the mode alone. It is written beside each output for people and other
// programs, and the parser does not read it back.
const char* outputModeUnit(std::int32_t mode)
{
    switch (mode) {
    case 0:
        return "px";
    case 1:
    case 2:
        return "deg";
    default:
        return "";
    }
}

std::string isoWallClock(std::chrono::system_clock::time_point moment)
{
    const auto since = moment.time_since_epoch();
    // floor rounds towards the past, which keeps the milliseconds within 0 to 999 before the epoch
    // too: -1250 ms gives second -2 and 750 ms, where truncation would give -1 and -250.
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since).count());
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(since).count() - seconds * 1000LL;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff; // seconds east of UTC
    // The sign is printed on its own, so hours and minutes are computed from the absolute value:
    // -12600 s gives 3 hours and 210 % 60 = 30 minutes, written -03:30.
    const long absOffset = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03lld%c%02ld:%02ld", date, static_cast<long long>(millis),
                  offset < 0 ? '-' : '+', absOffset / 3600, (absOffset / 60) % 60);
    return text;
}

// Has to stay in step with parseChecked(). markRecovered() reads a description, changes it and
// writes it again, so a key that is written here but not read there would be lost or reset by a
// recovery. Strings must be valid UTF-8, because dump() throws on others.
std::string runDescriptionJson(const RunDescription& d)
{
    Json outputs = Json::array();
    for (const RunOutput& o : d.outputs) {
        outputs.push_back(Json{{"counter", o.counter},
                               {"time", number(o.time)},
                               {"method", o.method},
                               {"mode", o.mode},
                               {"unit", outputModeUnit(o.mode)},
                               {"calibrationLevel", o.calibrationLevel}});
    }
    Json calibrations = Json::array();
    for (const RunFigures& f : d.calibrations) {
        calibrations.push_back(figuresJson(f));
    }
    Json values = Json::object();
    for (const RunValue& v : d.values) {
        // The key names the entry, so of two values with the same key the later one wins.
        values[v.key] = Json{{"value", number(v.value)}, {"unit", v.unit}};
    }
    const RunCamera& c = d.camera;
    // Nested braces become an object only when every element is a pair that starts with a string;
    // one element of another shape turns the whole group into an array. Stamps and times that are
    // not known are written as null, which keeps them apart from a real 0.
    Json j{
        {"format", d.format},
        {"software", d.software},
        {"state", d.state},
        {"started", d.started},
        {"ended", d.ended.empty() ? Json(nullptr) : Json(d.ended)},
        {"clock",
         {{"perfFrequency", d.perfFrequency},
          {"startHostTicks", d.startHostTicks},
          {"firstFrameHostTicks",
           d.firstFrameHostTicks ? Json(*d.firstFrameHostTicks) : Json(nullptr)},
          {"firstFrameCameraTime",
           d.firstFrameCameraTime ? Json(*d.firstFrameCameraTime) : Json(nullptr)},
          {"firstFrameWallClock",
           d.firstFrameWallClock.empty() ? Json(nullptr) : Json(d.firstFrameWallClock)}}},
        {"camera",
         {{"model", c.model},
          {"serial", c.serial},
          {"backend", c.backend},
          {"link", c.link},
          {"region",
           {{"offsetX", c.offsetX},
            {"offsetY", c.offsetY},
            {"width", c.width},
            {"height", c.height}}},
          {"frameRate", number(c.frameRate)},
          {"frameRateEnabled", c.frameRateEnabled},
          {"frameRateAuto", c.frameRateAuto},
          {"exposureTime", number(c.exposureTime)},
          {"exposureAuto", c.exposureAuto},
          {"gain", number(c.gain)},
          {"gainAuto", c.gainAuto}}},
        {"fixation",
         {{"rangePixel", number(d.fixation.rangePixel)},
          {"rangeAngle", number(d.fixation.rangeAngle)},
          {"duration", number(d.fixation.duration)}}},
        {"outputs", std::move(outputs)},
        {"frames", d.frames},
        {"drops", d.drops},
        {"calibrations", std::move(calibrations)},
        {"values", std::move(values)},
        {"files", d.files},
    };
    return j.dump(2) + "\n";
}

namespace {
// Declared ahead because parseRunDescription() stands before the definition; both blocks belong to
// the same unnamed namespace.
std::optional<RunDescription> parseChecked(std::string_view text, std::string& error);
} // namespace

std::optional<RunDescription> parseRunDescription(std::string_view text, std::string& error)
{
    // Most keys are tested for their type before they are read, but value() throws when a key
    // exists with an unsuitable type. Such an exception ends here as an ordinary parse error.
    try {
        return parseChecked(text, error);
    } catch (const nlohmann::json::exception&) {
        // A key of the wrong type: the file was not written by a recorder.
        error = "not a run description (a key holds a value of the wrong kind)";
        return std::nullopt;
    }
}

namespace {
std::optional<RunDescription> parseChecked(std::string_view text, std::string& error)
{
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // which the next test catches.
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object (truncated or another format)";
        return std::nullopt;
    }
    // contains() has to come first, since operator[] on a const object requires the key to exist.
    // These three keys are the minimum; the others may be missing and then leave a default or an
    // empty value.
    if (!j.contains("format") || !j["format"].is_number_integer() || !j.contains("camera") ||
        !j["camera"].is_object() || !j.contains("started")) {
        error = "not a run description (no format, started or camera)";
        return std::nullopt;
    }
    RunDescription d;
    d.format = static_cast<int>(integerOf(j, "format"));
    // Only later formats are refused. An earlier or equal number passes.
    if (d.format > kRunDescriptionFormat) {
        error = "a run description of a later format (" + std::to_string(d.format) + ")";
        return std::nullopt;
    }
    d.software = textOf(j, "software");
    d.state = textOf(j, "state");
    d.started = textOf(j, "started");
    d.ended = textOf(j, "ended");
    if (const auto it = j.find("clock"); it != j.end() && it->is_object()) {
        const Json& k = *it;
        d.perfFrequency = integerOf(k, "perfFrequency");
        d.startHostTicks = integerOf(k, "startHostTicks");
        // Tested here instead of read through integerOf(), which would turn a null into 0 and make
        // a run without frames look like one whose first stamp was 0.
        if (k.contains("firstFrameHostTicks") && k["firstFrameHostTicks"].is_number_integer()) {
            d.firstFrameHostTicks = k["firstFrameHostTicks"].get<std::int64_t>();
        }
        if (k.contains("firstFrameCameraTime") && k["firstFrameCameraTime"].is_number_integer()) {
            d.firstFrameCameraTime = k["firstFrameCameraTime"].get<std::int64_t>();
        }
        d.firstFrameWallClock = textOf(k, "firstFrameWallClock");
    }
    const Json& c = j["camera"];
    d.camera.model = textOf(c, "model");
    d.camera.serial = textOf(c, "serial");
    d.camera.backend = textOf(c, "backend");
    d.camera.link = textOf(c, "link");
    if (const auto it = c.find("region"); it != c.end() && it->is_object()) {
        d.camera.offsetX = static_cast<std::int32_t>(integerOf(*it, "offsetX"));
        d.camera.offsetY = static_cast<std::int32_t>(integerOf(*it, "offsetY"));
        d.camera.width = static_cast<std::int32_t>(integerOf(*it, "width"));
        d.camera.height = static_cast<std::int32_t>(integerOf(*it, "height"));
    }
    d.camera.frameRate = numberOf(c, "frameRate");
    d.camera.frameRateEnabled = c.value("frameRateEnabled", false);
    d.camera.frameRateAuto = textOf(c, "frameRateAuto");
    d.camera.exposureTime = numberOf(c, "exposureTime");
    d.camera.exposureAuto = textOf(c, "exposureAuto");
    d.camera.gain = numberOf(c, "gain");
    d.camera.gainAuto = textOf(c, "gainAuto");
    if (const auto it = j.find("fixation"); it != j.end() && it->is_object()) {
        // A missing key keeps the default of the structure, not the 0.0 that numberOf() would
        // give.
        d.fixation.rangePixel = it->value("rangePixel", d.fixation.rangePixel);
        d.fixation.rangeAngle = it->value("rangeAngle", d.fixation.rangeAngle);
        d.fixation.duration = it->value("duration", d.fixation.duration);
    }
    if (const auto it = j.find("outputs"); it != j.end() && it->is_array()) {
        for (const Json& o : *it) {
            // Positional, so the order must follow the members of RunOutput.
            d.outputs.push_back({integerOf(o, "counter"), numberOf(o, "time"),
                                 static_cast<std::int32_t>(integerOf(o, "method")),
                                 static_cast<std::int32_t>(integerOf(o, "mode")),
                                 static_cast<std::int32_t>(integerOf(o, "calibrationLevel"))});
        }
    }
    d.frames = integerOf(j, "frames");
    d.drops = integerOf(j, "drops");
    if (const auto it = j.find("calibrations"); it != j.end() && it->is_array()) {
        for (const Json& f : *it) {
            d.calibrations.push_back(figuresOf(f));
        }
    }
    if (const auto it = j.find("values"); it != j.end() && it->is_object()) {
        for (const auto& [key, v] : it->items()) {
            d.values.push_back({key, numberOf(v, "value"), textOf(v, "unit")});
        }
    }
    if (const auto it = j.find("files"); it != j.end() && it->is_array()) {
        for (const Json& f : *it) {
            if (f.is_string()) {
                d.files.push_back(f.get<std::string>());
            }
        }
    }
    return d;
}
} // namespace

// Writes a neighbour file, syncs it and renames it over the target, so that path holds either the
// former description or the complete new one. The temporary name lies in the same folder because
// rename() does not cross file systems.
bool writeRunDescription(const std::filesystem::path& path, const RunDescription& description,
                         std::string& error)
{
    // Built before the file is opened, so an exception from the JSON library leaves no temporary
    // file behind.
    const std::string text = runDescriptionJson(description);
    std::filesystem::path temp = path;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = temp.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked for: with 5000 bytes to go and 4096 taken, the
        // next pass offers the remaining 904.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk. The message is
            // built before close() and unlink(), which may change errno.
            error = temp.string() + ": " + std::strerror(n == 0 ? ENOSPC : errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the final
    // name on a file without its content.
    if (::fdatasync(fd) != 0) {
        error = temp.string() + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    // Replaces an existing description in one step. When it fails, the former file is untouched
    // and only the temporary one is removed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = path.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<RunDescription> readRunDescription(const std::filesystem::path& path,
                                                 std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot be read";
        return std::nullopt;
    }
    std::ostringstream text;
    // An empty file gives an empty text, which the parser refuses as not being a JSON object.
    text << in.rdbuf();
    std::string why;
    auto parsed = parseRunDescription(text.str(), why);
    if (!parsed) {
        // The parser does not know the path, so it is put in front of the reason here; `error`
        // stays untouched on success.
        error = path.string() + ": " + why;
    }
    return parsed;
}

// For example 090502info.json. markRecovered() finds the description of a data file by passing the
// first six characters of its stem.
std::string runDescriptionName(const std::string& time)
{
    return time + "info.json";
}

} // namespace ocu
