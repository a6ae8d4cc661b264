// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated eye camera and its backend.
#include "platform/camera_sdk/simulated_eye_camera.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/numbers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ocu::platform {

namespace {

// An in-process camera that offers feature nodes like a real one, renders its frames on its own
// thread and passes them through a fixed set of buffers. A node write adjusts the dependent
// ranges, then copies the node values into a settings snapshot; the producer takes a copy of that
// snapshot for each frame, so it never reads nodes. The producer and the grabbing caller share the
// buffer list, the filled queue and the counters under one mutex, and both wait on the same
// condition variable. Where the node map's lock and this mutex are both needed, the node lock
// comes first. A stream must be stopped before it is started again, and each grabbed image has to
// be recycled before its buffer can be filled anew.
constexpr std::int64_t kWidthMin = 64;
constexpr std::int64_t kWidthInc = 8;
constexpr std::int64_t kHeightMin = 32;
constexpr std::int64_t kHeightInc = 2;
constexpr std::int64_t kOffsetXInc = 4;
constexpr std::int64_t kOffsetYInc = 2;
// The truth of frame f sits in slot f % 256, so it can be looked up until frame f + 256 has been
// drawn.
constexpr std::size_t kTruthSlots = 256;

// Enumeration values: the symbolic names are what callers use; the numbers only need to
// be distinct within a node.
enum : std::int64_t { kOff = 0, kOnce = 1, kContinuous = 2 };

// Numbers the names from 0 in list order. The lists "Off", "Once", "Continuous" must keep that
// order, because kOff is used both as their initial value and to switch them off again.
std::vector<EnumEntry> entriesOf(std::initializer_list<const char*> names)
{
    std::vector<EnumEntry> list;
    std::int64_t value = 0;
    for (const char* n : names) {
        list.push_back({n, value++, AccessMode::ReadOnly});
    }
    return list;
}

// Gives the largest lo + k * inc that does not exceed v, counting steps from lo and not from 0,
// and never less than lo. For v = 101, lo = 64, inc = 8 it is 64 + 37 / 8 * 8 = 96.
std::int64_t roundDown(std::int64_t v, std::int64_t lo, std::int64_t inc)
{
    return v < lo ? lo : lo + (v - lo) / inc * inc;
}

} // namespace

SimulatedCameraOptions simulatedCameraOptionsFromEnvironment()
{
    SimulatedCameraOptions o;
    if (auto seed = environmentVariable("OCUMETRA_SIM_SEED")) {
        // Text that does not start with a number gives seed 0, not the default seed.
        o.scenario.seed = std::strtoull(seed->c_str(), nullptr, 10);
    }
    if (auto unpaced = environmentVariable("OCUMETRA_SIM_UNPACED")) {
        // Only the exact text "1" turns pacing off; with any other value the camera stays paced.
        o.paced = *unpaced != "1";
    }
    if (auto drift = environmentVariable("OCUMETRA_SIM_HEAD_DRIFT")) {
        // Read with '.' under every locale (the window program may set a decimal comma).
        if (const auto value = parseNumber(*drift)) {
            o.scenario.headDriftPx = *value;
        }
    }
    if (auto stall = environmentVariable("OCUMETRA_SIM_STALL_AFTER")) {
        // 0 is accepted and stalls the camera before its first frame. Text that does not parse
        // leaves the default in place.
        if (const auto frames = parseInteger(*stall, 0, INT64_MAX)) {
            o.stallAfterFrames = *frames;
        }
    }
    if (auto disk = environmentVariable("OCUMETRA_SIM_DISK_MM")) {
        // The artificial-pupil scene: a black disk of this diameter instead of the eye.
        if (const auto value = parseNumber(*disk)) {
            o.scenario.scene.diskDiameterMm = *value;
        }
    }
    if (auto truthLog = environmentVariable("OCUMETRA_SIM_TRUTH_LOG")) {
        o.truthLogPath = *truthLog;
    }
    return o;
}

// One image slot of the stream. Its normal cycle is Free, Writing, Filled, Held and back to Free;
// a Filled one can also go straight back to Free or Writing when a newer frame displaces it. The
// state changes under the camera's mutex, while the pixels are written without it: Writing keeps
// the buffer away from the grabber and from takeFreeBuffer.
class SimulatedEyeCamera::Buffer final : public CameraImage
{
public:
    enum class State { Free, Writing, Filled, Held };

    ChunkData chunkData() const override
    {
        // Follows the chunk setting of the frame in this buffer, not the present node value.
        if (!hasChunks) {
            throw CameraSdkError("Image holds no chunk data: chunk mode is not active");
        }
        return chunk;
    }
    std::int32_t width() const override { return w; }
    std::int32_t height() const override { return h; }
    std::int32_t bitsPerPixel() const override { return 8; }
    const std::uint8_t* data() const override { return shown != nullptr ? shown : pixels.data(); }

    State state = State::Free;
    ChunkData chunk;
    bool hasChunks = false;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::vector<std::uint8_t> pixels;
    // A replayed frame is handed out where it is kept, not copied into pixels: the
    // replay set stays as it is while the stream runs (its region cannot change then).
    const std::uint8_t* shown = nullptr;
};

// The parameter is moved into options first and the other members are then read from options, so
// options has to be declared before them in the class. The write hooks capture this, so the object
// must stay at its address.
SimulatedEyeCamera::SimulatedEyeCamera(SimulatedCameraOptions cameraOptions)
    : options(std::move(cameraOptions)), scenario(options.scenario),
      createdNs(performanceCounter()), paced(options.paced), stallAt(options.stallAfterFrames),
      truths(kTruthSlots)
{
    // One lock for both maps lets readSettings read device and stream nodes as one consistent set
    // while holding only the device's mutex.
    stream.shareLockWith(device);
    buildNodes();
    device.setWriteHook([this](const Node& n) { onWrite(n); });
    stream.setWriteHook([this](const Node& n) { onWrite(n); });
    // Read before the mutex is taken: readSettings locks the node map, and updateRanges takes the
    // mutex while it holds that lock. The opposite order here could deadlock.
    const Settings s = readSettings();
    if (!options.truthLogPath.empty()) {
        // A log that cannot be opened is no camera error: the frames still come.
        truthLog = std::fopen(options.truthLogPath.c_str(), "w");
        if (truthLog != nullptr) {
            std::fputs("frame_id,camera_time_ns,gaze_h_deg,gaze_v_deg,lid_opening\n", truthLog);
            std::fflush(truthLog);
        }
    }
    std::lock_guard lock(mutex);
    settings = s;
}

// Stops the thread as stopStream does. The join comes before fclose because the producer writes
// the log without holding the mutex.
SimulatedEyeCamera::~SimulatedEyeCamera()
{
    {
        std::lock_guard lock(mutex);
        stopProducer = true;
        acquiring = false;
    }
    frameReady.notify_all();
    if (producer.joinable()) {
        producer.join();
    }
    if (truthLog != nullptr) {
        std::fclose(truthLog);
    }
}

// Creates the nodes with their start values. The offsets begin with the range 0 to 0, since the
// full sensor leaves no room to move.
void SimulatedEyeCamera::buildNodes()
{
    const AccessMode rw = AccessMode::ReadWrite;
    const AccessMode ro = AccessMode::ReadOnly;
    device.addInteger("SensorWidth", kSensorWidth, kSensorWidth, kSensorWidth, 1, ro);
    device.addInteger("SensorHeight", kSensorHeight, kSensorHeight, kSensorHeight, 1, ro);
    device.addInteger("WidthMax", kSensorWidth, kWidthMin, kSensorWidth, kWidthInc, ro);
    device.addInteger("HeightMax", kSensorHeight, kHeightMin, kSensorHeight, kHeightInc, ro);
    device.addInteger("Width", kSensorWidth, kWidthMin, kSensorWidth, kWidthInc, rw);
    device.addInteger("Height", kSensorHeight, kHeightMin, kSensorHeight, kHeightInc, rw);
    device.addInteger("OffsetX", 0, 0, 0, kOffsetXInc, rw);
    device.addInteger("OffsetY", 0, 0, 0, kOffsetYInc, rw);
    device.addEnumeration("BinningSelector", entriesOf({"All"}), 0, rw);
    device.addInteger("BinningHorizontal", 1, 1, 2, 1, rw);
    device.addInteger("BinningVertical", 1, 1, 2, 1, rw);
    device.addEnumeration("PixelFormat", entriesOf({"Mono8"}), 0, rw);
    device.addEnumeration("AdcBitDepth", entriesOf({"Bit8", "Bit10", "Bit12"}), 0, rw);
    device.addEnumeration("AcquisitionMode", entriesOf({"Continuous"}), 0, rw);
    device.addBoolean("AcquisitionFrameRateEnable", true, rw);
    device.addFloat("AcquisitionFrameRate", 60.0, 1.0, maxFrameRate(kSensorHeight), rw);
    // No AcquisitionFrameRateAuto and no exposure compensation: a camera may lack these,
    // and the callers' "None" paths need a camera that does.
    device.addEnumeration("ExposureMode", entriesOf({"Timed"}), 0, rw);
    device.addEnumeration("ExposureAuto", entriesOf({"Off", "Once", "Continuous"}), kOff, rw);
    device.addFloat("ExposureTime", 1000.0, 10.0, 30000.0, rw);
    device.addEnumeration("GainAuto", entriesOf({"Off", "Once", "Continuous"}), kOff, rw);
    device.addFloat("Gain", 0.0, 0.0, 24.0, rw);
    device.addEnumeration("BlackLevelSelector", entriesOf({"All"}), 0, rw);
    device.addFloat("BlackLevel", 0.0, 0.0, 10.0, rw);
    device.addBoolean("GammaEnable", true, rw);
    device.addFloat("Gamma", 1.0, 0.5, 4.0, rw);
    device.addBoolean("ChunkModeActive", false, rw);
    device.addEnumeration("ChunkSelector", entriesOf({"FrameID", "Timestamp"}), 0, rw);
    device.addBoolean("ChunkEnable", false, rw);

    stream.addEnumeration(
        "StreamBufferHandlingMode",
        entriesOf({"OldestFirst", "OldestFirstOverwrite", "NewestFirst", "NewestOnly"}), 0, rw);
    stream.addEnumeration("StreamBufferCountMode", entriesOf({"Auto", "Manual"}), 0, rw);
    stream.addInteger("StreamBufferCountManual", 10, 1, 100, 1, rw);
    // Has to come last: it looks up nodes of both maps by name and uses the results without a null
    // check.
    updateRanges();
}

// A height of 1080 rows gives 1e6 / 2240 = 446.4 Hz. At 460 rows the sum is exactly 1000 us, so
// that height and smaller ones reach the cap.
double SimulatedEyeCamera::maxFrameRate(std::int64_t height)
{
    // Row read-out of 2 us plus 80 us per frame, capped at 1000 Hz.
    return std::min(1000.0, 1e6 / (2.0 * static_cast<double>(height) + 80.0));
}

// Brings the dependent nodes back into agreement after a write: region limits, frame rate,
// automatic exposure and gain, and access modes. It works on raw values under the node lock and
// takes the camera's mutex only briefly inside it.
void SimulatedEyeCamera::updateRanges()
{
    std::lock_guard guard(device.mutex());
    auto& width = *nodeAs<MemoryIntegerNode>(device, "Width");
    auto& height = *nodeAs<MemoryIntegerNode>(device, "Height");
    auto& offX = *nodeAs<MemoryIntegerNode>(device, "OffsetX");
    auto& offY = *nodeAs<MemoryIntegerNode>(device, "OffsetY");
    const std::int64_t bh = nodeAs<MemoryIntegerNode>(device, "BinningHorizontal")->raw();
    const std::int64_t bv = nodeAs<MemoryIntegerNode>(device, "BinningVertical")->raw();
    // Binning divides the sensor before rounding: 1440 / 2 = 720, which is 64 + 82 * 8 and so
    // stays 720.
    const std::int64_t wMax = roundDown(kSensorWidth / bh, kWidthMin, kWidthInc);
    const std::int64_t hMax = roundDown(kSensorHeight / bv, kHeightMin, kHeightInc);
    nodeAs<MemoryIntegerNode>(device, "WidthMax")->setRaw(wMax);
    nodeAs<MemoryIntegerNode>(device, "HeightMax")->setRaw(hMax);
    // A region that no longer fits (after binning) shrinks, then moves.
    width.setRaw(std::min(width.raw(), wMax));
    height.setRaw(std::min(height.raw(), hMax));
    // The size is settled first because the room for the offset depends on it. With wMax 720,
    // width 640 and offset 400, the offset becomes min(400, 80) = 80. The ranges set below then
    // allow a width up to 720 - 80 = 640 and an offset up to 80, so changing either one alone
    // cannot leave the sensor.
    offX.setRaw(roundDown(std::min(offX.raw(), wMax - width.raw()), 0, kOffsetXInc));
    offY.setRaw(roundDown(std::min(offY.raw(), hMax - height.raw()), 0, kOffsetYInc));
    width.setRange(kWidthMin, roundDown(wMax - offX.raw(), kWidthMin, kWidthInc));
    height.setRange(kHeightMin, roundDown(hMax - offY.raw(), kHeightMin, kHeightInc));
    offX.setRange(0, roundDown(wMax - width.raw(), 0, kOffsetXInc));
    offY.setRange(0, roundDown(hMax - height.raw(), 0, kOffsetYInc));

    auto& rate = *nodeAs<MemoryFloatNode>(device, "AcquisitionFrameRate");
    const double rateMax = maxFrameRate(height.raw());
    rate.setRange(1.0, rateMax);
    const bool rateEnabled = nodeAs<MemoryBooleanNode>(device, "AcquisitionFrameRateEnable")->raw();
    // With the rate limit disabled the node itself holds the maximum, so readSettings needs no
    // special case. Once enabled again, the rate starts from that value, not from the one set
    // earlier.
    rate.setRaw(rateEnabled ? std::min(rate.raw(), rateMax) : rateMax);
    bool running = false;
    {
        // Copied out under the lock; setStreamLocked at the end uses it, so a write during
        // streaming leaves the payload nodes locked.
        std::lock_guard lock(mutex);
        running = acquiring;
    }
    rate.setAccess(rateEnabled ? AccessMode::ReadWrite : AccessMode::ReadOnly);

    auto& exposureAuto = *nodeAs<MemoryEnumerationNode>(device, "ExposureAuto");
    auto& gainAuto = *nodeAs<MemoryEnumerationNode>(device, "GainAuto");
    auto& exposure = *nodeAs<MemoryFloatNode>(device, "ExposureTime");
    auto& gain = *nodeAs<MemoryFloatNode>(device, "Gain");
    // Automatic control: gain falls to 0 dB and exposure settles on the nominal
    // brightness; "Once" does that a single time and switches itself off.
    const std::string gainMode = gainAuto.symbolic();
    if (gainMode != "Off") {
        gain.setRaw(0.0);
        if (gainMode == "Once") {
            gainAuto.select(kOff);
        }
    }
    const std::string exposureMode = exposureAuto.symbolic();
    if (exposureMode != "Off") {
        // Exposure makes up for the gain, so that their product stays nominal: 20 dB is a factor
        // of 10 and gives 100 us. The greatest gain, 24 dB, gives about 63 us, still within the
        // node's range.
        exposure.setRaw(1000.0 / std::pow(10.0, gain.raw() / 20.0));
        if (exposureMode == "Once") {
            exposureAuto.select(kOff);
        }
    }
    // The modes are read again here, since "Once" has just turned into "Off" and its value node
    // must become writable.
    gain.setAccess(gainAuto.symbolic() == "Off" ? AccessMode::ReadWrite : AccessMode::ReadOnly);
    exposure.setAccess(exposureAuto.symbolic() == "Off" ? AccessMode::ReadWrite
                                                        : AccessMode::ReadOnly);
    setStreamLocked(running);
}

void SimulatedEyeCamera::setStreamLocked(bool locked)
{
    // As on real cameras, what changes the payload is fixed while streaming.
    const AccessMode mode = locked ? AccessMode::ReadOnly : AccessMode::ReadWrite;
    for (const char* name :
         {"Width", "Height", "OffsetX", "OffsetY", "BinningHorizontal", "BinningVertical",
          "BinningSelector", "PixelFormat", "AdcBitDepth", "AcquisitionMode", "ChunkModeActive",
          "ChunkSelector", "ChunkEnable"}) {
        // The cast result is used unchecked, so each name in these lists has to exist in
        // buildNodes.
        dynamic_cast<MemoryNodeState*>(device.node(name))->setAccess(mode);
    }
    for (const char* name :
         {"StreamBufferHandlingMode", "StreamBufferCountMode", "StreamBufferCountManual"}) {
        dynamic_cast<MemoryNodeState*>(stream.node(name))->setAccess(mode);
    }
}

// Runs after a write to a node of either map. The ranges are corrected first, so that the snapshot
// holds values that fit together, and both steps finish before the mutex is taken, to keep the
// lock order.
void SimulatedEyeCamera::onWrite(const Node& node)
{
    static_cast<void>(node);
    updateRanges();
    const Settings s = readSettings();
    std::lock_guard lock(mutex);
    // The stream layout is taken at acquisition start; the rest applies from the next frame.
    const Settings previous = settings;
    settings = s;
    // The buffers were sized for the region at the start, so region, queue mode, buffer count and
    // chunks keep their old values until the stream ends. Exposure, gain, black level, gamma and
    // frame rate pass through.
    if (acquiring) {
        settings.region = previous.region;
        settings.mode = previous.mode;
        settings.bufferCount = previous.bufferCount;
        settings.chunks = previous.chunks;
    }
}

// Copies the node values into a plain struct under the lock that both maps share. The casts only
// give access to the lock and the typed nodes; nothing is written.
SimulatedEyeCamera::Settings SimulatedEyeCamera::readSettings() const
{
    auto& dev = const_cast<MemoryNodeMap&>(device);
    auto& str = const_cast<MemoryNodeMap&>(stream);
    std::lock_guard guard(dev.mutex());
    auto integer = [&](const char* n) { return nodeAs<MemoryIntegerNode>(dev, n)->raw(); };
    auto real = [&](const char* n) { return nodeAs<MemoryFloatNode>(dev, n)->raw(); };
    Settings s;
    s.region.width = static_cast<std::int32_t>(integer("Width"));
    s.region.height = static_cast<std::int32_t>(integer("Height"));
    s.region.offsetX = static_cast<std::int32_t>(integer("OffsetX"));
    s.region.offsetY = static_cast<std::int32_t>(integer("OffsetY"));
    s.region.binningH = static_cast<std::int32_t>(integer("BinningHorizontal"));
    s.region.binningV = static_cast<std::int32_t>(integer("BinningVertical"));
    s.sensor.exposureUs = real("ExposureTime");
    s.sensor.gainDb = real("Gain");
    s.sensor.blackLevelPercent = real("BlackLevel");
    // With gamma disabled the response is linear, whatever value the Gamma node still holds.
    s.sensor.gamma = nodeAs<MemoryBooleanNode>(dev, "GammaEnable")->raw() ? real("Gamma") : 1.0;
    s.frameRate = real("AcquisitionFrameRate");
    s.chunks = nodeAs<MemoryBooleanNode>(dev, "ChunkModeActive")->raw();
    const std::string mode =
        nodeAs<MemoryEnumerationNode>(str, "StreamBufferHandlingMode")->symbolic();
    s.mode = mode == "OldestFirst"            ? BufferMode::OldestFirst
             : mode == "OldestFirstOverwrite" ? BufferMode::OldestFirstOverwrite
             : mode == "NewestFirst"          ? BufferMode::NewestFirst
                                              : BufferMode::NewestOnly;
    const bool manual =
        nodeAs<MemoryEnumerationNode>(str, "StreamBufferCountMode")->symbolic() == "Manual";
    s.bufferCount = manual ? static_cast<std::int32_t>(
                                 nodeAs<MemoryIntegerNode>(str, "StreamBufferCountManual")->raw())
                           : 10;
    return s;
}

void SimulatedEyeCamera::openDevice()
{
    // Nothing to open: the sensor exists from construction.
}

void SimulatedEyeCamera::closeDevice() {}

// The producer must not be running: assigning to a thread that is still joinable ends the program.
// Frame ids and the time base are not reset, so a new stream goes on counting.
void SimulatedEyeCamera::startStream()
{
    {
        std::lock_guard lock(mutex);
        // Destroys the images of the previous stream, so a pointer from waitForImage must not be
        // used or recycled after a new start. The queue holds plain pointers into this list and is
        // emptied with it.
        buffers.clear();
        filled.clear();
        const std::size_t bytes = static_cast<std::size_t>(settings.region.width) *
                                  static_cast<std::size_t>(settings.region.height);
        for (std::int32_t i = 0; i < settings.bufferCount; ++i) {
            auto b = std::make_unique<Buffer>();
            b->pixels.resize(bytes);
            buffers.push_back(std::move(b));
        }
        // Set before setStreamLocked, because updateRanges derives the locks from this flag and a
        // node write in between would otherwise unlock them again.
        acquiring = true;
        stopProducer = false;
        wakeGrab = false;
    }
    setStreamLocked(true);
    producer = std::thread([this] { produce(); });
}

// The join runs without the mutex, which the producer needs in order to leave its loop. Images
// already filled stay in the queue and can still be fetched until the next start.
void SimulatedEyeCamera::stopStream()
{
    {
        std::lock_guard lock(mutex);
        acquiring = false;
        stopProducer = true;
    }
    frameReady.notify_all();
    if (producer.joinable()) {
        producer.join();
    }
    setStreamLocked(false);
}

// Returns nullptr on a timeout or a wake-up with an empty queue; if an image is waiting, it is
// delivered even after a wake-up. The image is Held until recycleImage gives it back.
CameraImage* SimulatedEyeCamera::waitForImage(std::int64_t timeoutUs)
{
    std::unique_lock lock(mutex);
    if (!frameReady.wait_for(lock, std::chrono::microseconds(timeoutUs),
                             [this] { return !filled.empty() || wakeGrab; }) ||
        filled.empty()) {
        return nullptr;
    }
    Buffer* b = nullptr;
    // The queue runs from oldest to newest. NewestFirst takes from the back and leaves the older
    // images for later calls.
    if (settings.mode == BufferMode::NewestFirst || settings.mode == BufferMode::NewestOnly) {
        b = filled.back();
        filled.pop_back();
    } else {
        b = filled.front();
        filled.erase(filled.begin());
    }
    b->state = Buffer::State::Held;
    if (!paced) {
        frameReady.notify_all(); // an unpaced producer waits for the newest to be taken
    }
    return b;
}

// The flag stays set until startStream clears it, so later waits on an empty queue also return at
// once.
void SimulatedEyeCamera::wakeWaiter()
{
    {
        std::lock_guard lock(mutex);
        wakeGrab = true;
    }
    // The producer waits on the same condition, so waking just one thread might miss the grabber.
    frameReady.notify_all();
}

// The image must come from this camera's present stream, as the cast is unchecked. No notification
// is sent: an unpaced producer short of buffers looks again after 1 ms at the latest.
void SimulatedEyeCamera::recycleImage(CameraImage& image)
{
    std::lock_guard lock(mutex);
    static_cast<Buffer&>(image).state = Buffer::State::Free;
}

// The caller holds the mutex and marks the result as Writing before releasing it. With 10 buffers,
// 3 held and 7 filled, OldestFirst gets nullptr, while the other modes give up the oldest of the
// 7.
SimulatedEyeCamera::Buffer* SimulatedEyeCamera::takeFreeBuffer()
{
    for (const auto& b : buffers) {
        if (b->state == Buffer::State::Free) {
            return b.get();
        }
    }
    if (settings.mode != BufferMode::OldestFirst && !filled.empty()) {
        // Overwrite the oldest image nobody has fetched yet.
        Buffer* b = filled.front();
        filled.erase(filled.begin());
        return b;
    }
    return nullptr; // every buffer is held or (OldestFirst) waiting: the frame is lost
}

// Draws each of the first replayFrames frames once and then repeats them in a circle: with 100
// frames, ids 1, 101 and 201 share slot 0. The returned truth belongs to the kept picture,
// including its original time. It runs on the producer thread without the mutex.
EyeTruth SimulatedEyeCamera::replayFrame(std::int64_t frameId, double seconds, const Settings& s,
                                         const std::uint8_t*& pixels)
{
    const auto count = static_cast<std::size_t>(options.replayFrames);
    const RenderRegion& r = s.region;
    const bool sameRegion =
        r.width == replayRegion.width && r.height == replayRegion.height &&
        r.offsetX == replayRegion.offsetX && r.offsetY == replayRegion.offsetY &&
        r.binningH == replayRegion.binningH && r.binningV == replayRegion.binningV;
    // Dropping the set invalidates the pointers handed out from it. That can only happen with a
    // new region, and startStream has by then destroyed the buffers that held them.
    if (!sameRegion || replayPixels.size() != count) {
        replayPixels.assign(count, {});
        replayTruths.assign(count, EyeTruth{});
        replayRegion = r;
    }
    const std::size_t slot = static_cast<std::size_t>(frameId - 1) % count;
    const std::size_t bytes =
        static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    std::vector<std::uint8_t>& frame = replayPixels[slot];
    // An empty frame marks a slot not drawn yet. Sensor settings are not compared, so a drawn slot
    // keeps the exposure and gain it was drawn with.
    if (frame.size() != bytes) {
        frame.resize(bytes);
        replayTruths[slot] = scenario.renderAt(seconds, r, frame.data(), s.sensor);
    }
    pixels = frame.data();
    return replayTruths[slot];
}

// The producer thread: wait for the frame's time, take a buffer, draw, publish. It holds the mutex
// throughout, except while waiting and drawing.
void SimulatedEyeCamera::produce()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex);
    Clock::time_point due = Clock::now();
    bool first = true;
    while (!stopProducer) {
        // A copy, because the settings may change while the frame is drawn without the lock.
        const Settings s = settings;
        const bool realTime = paced;
        const auto period =
            std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / std::max(1.0, s.frameRate)));
        std::int64_t timestamp = 0;
        if (realTime) {
            // Sleeping paces the sensor; a producer that fell behind starts afresh
            // rather than catching up in a burst.
            due = first ? Clock::now() : due + period;
            // Only a delay of more than one period moves the schedule. At 100 Hz a frame 4 ms late
            // is made at once and the next one is due on the old grid; one 15 ms late starts a new
            // grid.
            if (Clock::now() > due + period) {
                due = Clock::now();
            }
            if (frameReady.wait_until(lock, due, [this] { return stopProducer; })) {
                break;
            }
            timestamp = performanceCounter() - createdNs;
            // Keeps the virtual clock level with the real one, so that time goes on from here if
            // pacing is turned off.
            virtualTimeNs = timestamp;
        } else {
            // Unpaced, a frame that nobody has taken would only be overwritten by the next:
            // wait until the newest is taken (or 1 ms, so that frames still come while
            // nobody takes them), so that making frames takes no processor time from the
            // consumer (on a machine of few cores it halved the loop's rate).
            if (s.mode == BufferMode::NewestOnly) {
                frameReady.wait_for(lock, std::chrono::milliseconds(1),
                                    [this] { return stopProducer || filled.empty(); });
                if (stopProducer) {
                    break;
                }
            }
            // Virtual time advances by one nominal period per pass, however quickly the frames are
            // made: 60 Hz gives steps of 16666666 ns.
            virtualTimeNs += first ? 0 : period.count();
            timestamp = virtualTimeNs;
        }
        first = false;
        if (stalled()) {
            // An unplugged camera: no frame, no id; only a stop or a lifted stall ends it.
            frameReady.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        // Counted before a buffer is sought, so a lost frame uses up an id and the consumer sees a
        // gap. A stall above leaves no gap.
        const std::int64_t frameId = ++produced;
        Buffer* b = takeFreeBuffer();
        if (b == nullptr) {
            // Lost frames count as produced too, so those waiting for a frame count have to be
            // told.
            producedChanged.notify_all();
            if (!realTime) {
                // Every buffer is held: wait for a release instead of spinning.
                frameReady.wait_for(lock, std::chrono::milliseconds(1));
            }
            continue;
        }
        b->state = Buffer::State::Writing;
        // Drawing is the long part; without the lock, images can be fetched and recycled
        // meanwhile.
        lock.unlock();
        b->w = s.region.width;
        b->h = s.region.height;
        const double seconds = static_cast<double>(timestamp) * 1e-9;
        EyeTruth truth;
        b->shown = nullptr;
        if (options.replayFrames > 0) {
            truth = replayFrame(frameId, seconds, s, b->shown);
        } else {
            truth = scenario.renderAt(seconds, s.region, b->pixels.data(), s.sensor);
        }
        if (truthLog != nullptr) {
            // Flushed per frame: the reader follows the eye while it moves.
            std::fprintf(truthLog, "%lld,%lld,%.6f,%.6f,%.4f\n", static_cast<long long>(frameId),
                         static_cast<long long>(timestamp), truth.gazeHDeg, truth.gazeVDeg,
                         truth.lidOpening);
            std::fflush(truthLog);
        }
        lock.lock();
        b->chunk = {frameId, timestamp};
        b->hasChunks = s.chunks;
        b->state = Buffer::State::Filled;
        // The unfetched images are released, so in this mode the queue never holds more than one.
        if (settings.mode == BufferMode::NewestOnly) {
            for (Buffer* older : filled) {
                older->state = Buffer::State::Free;
            }
            filled.clear();
        }
        filled.push_back(b);
        // Stored under the same lock as the queue entry, so whoever fetches the image finds its
        // truth already there.
        truths[static_cast<std::size_t>(frameId) % kTruthSlots] = {frameId, truth};
        frameReady.notify_all();
        producedChanged.notify_all();
    }
}

NodeMap& SimulatedEyeCamera::deviceNodeMap()
{
    return device;
}

NodeMap& SimulatedEyeCamera::streamNodeMap()
{
    return stream;
}

std::string SimulatedEyeCamera::serialNumber() const
{
    return options.serial;
}

std::string SimulatedEyeCamera::modelName() const
{
    return "Ocumetra Simulated Eye Camera 1440x1080";
}

std::string SimulatedEyeCamera::linkSpeed() const
{
    return "Simulated (in-process)";
}

// Takes no lock, so the caller must hold the mutex. A negative limit means no stall; a limit of
// 100 lets ids 1 to 100 through.
bool SimulatedEyeCamera::stalled() const
{
    return stallAt >= 0 && produced >= stallAt;
}

// The limit is compared with all frames since construction, not counted from this call: after 150
// frames, a limit of 100 stalls at once. A negative value lifts the stall, which the producer
// notices within about 10 ms.
void SimulatedEyeCamera::stallAfter(std::int64_t frames)
{
    std::lock_guard lock(mutex);
    stallAt = frames;
}

// The stored id is compared because slots are reused: once frame 257 is in slot 1, asking for
// frame 1 gives nullopt. Frames lost for want of a buffer have no truth either.
std::optional<EyeTruth> SimulatedEyeCamera::truthOf(std::int64_t frameId) const
{
    std::lock_guard lock(mutex);
    const TruthSlot& slot = truths[static_cast<std::size_t>(frameId) % kTruthSlots];
    if (slot.frameId != frameId) {
        return std::nullopt;
    }
    return slot.truth;
}

std::int64_t SimulatedEyeCamera::framesProduced() const
{
    std::lock_guard lock(mutex);
    return produced;
}

// Counts from construction and includes lost frames, and a frame is counted before it is drawn.
// True therefore does not promise that the last image can be fetched yet; false means the time ran
// out.
bool SimulatedEyeCamera::waitForFramesProduced(std::int64_t count, std::int64_t timeoutMs) const
{
    std::unique_lock lock(mutex);
    return producedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return produced >= count; });
}

SimulatedCameraBackend::SimulatedCameraBackend(SimulatedCameraOptions cameraOptions)
    : options(std::move(cameraOptions))
{
}

// The camera is made on the first call and kept, so later calls return the same object with its
// node values and frame count.
std::vector<CameraPtr> SimulatedCameraBackend::enumerate()
{
    if (!camera) {
        camera = std::make_shared<SimulatedEyeCamera>(options);
    }
    return {camera};
}

} // namespace ocu::platform
