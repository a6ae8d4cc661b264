// SPDX-License-Identifier: GPL-3.0-or-later
// A GenICam camera over Aravis.
#include "platform/camera_sdk/aravis/aravis_camera.h"

#include "platform/camera_sdk/aravis/aravis_backend.h"
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

namespace ocu::platform {

namespace {

constexpr std::int64_t kAutoBufferCount = 10;
constexpr std::size_t kTruthSlots = 256;

} // namespace

// The simulated eye drawn by the fake camera's fill pattern, and the truth of what was
// drawn. The fill runs on the fake stream's thread; mutex guards the slots.
struct AravisCamera::FakeEye
{
    struct Slot
    {
        std::int64_t key = -1; // raw frame id (drawn) or rising frame id (handed)
        EyeTruth truth;
    };

    FakeEye() : eye(EyeScenarioOptions{.seed = 1, .scene = aravisFakeScene()}) {}

    static void fill(ArvBuffer* buffer, void* user, guint32 exposureUs, guint32 gain,
                     ArvPixelFormat format)
    {
        auto& self = *static_cast<FakeEye*>(user);
        const gint w = arv_buffer_get_image_width(buffer);
        const gint h = arv_buffer_get_image_height(buffer);
        // The fake camera checked the allocation against the payload before calling.
        auto* pixels =
            static_cast<std::uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, nullptr)));
        if (pixels == nullptr || w <= 0 || h <= 0) {
            return;
        }
        if (format != ARV_PIXEL_FORMAT_MONO_8) {
            const std::size_t bits = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format);
            std::memset(pixels, 0,
                        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bits / 8);
            return;
        }
        const RenderRegion region{.width = w,
                                  .height = h,
                                  .offsetX = arv_buffer_get_image_x(buffer),
                                  .offsetY = arv_buffer_get_image_y(buffer)};
        // Its default exposure of 10 ms is the renderer's nominal brightness; GainRaw
        // counts decibels.
        const SensorResponse sensor{.exposureUs = exposureUs / 10.0,
                                    .gainDb = static_cast<double>(gain)};
        const double seconds = static_cast<double>(performanceCounter() - self.startNs) * 1e-9;
        const EyeTruth truth = self.eye.renderAt(seconds, region, pixels, sensor);
        const auto raw = static_cast<std::int64_t>(arv_buffer_get_frame_id(buffer));
        std::lock_guard lock(self.mutex);
        self.drawn[static_cast<std::size_t>(raw) % kTruthSlots] = {raw, truth};
        ++self.drawnCount;
        self.drawnChanged.notify_all();
    }

    // Grabbing thread: the buffer with this raw id goes out as frame `id`.
    void handOut(std::int64_t raw, std::int64_t id)
    {
        std::lock_guard lock(mutex);
        const Slot& d = drawn[static_cast<std::size_t>(raw) % kTruthSlots];
        if (d.key == raw) {
            handed[static_cast<std::size_t>(id) % kTruthSlots] = {id, d.truth};
        }
    }

    std::optional<EyeTruth> truthOf(std::int64_t id) const
    {
        std::lock_guard lock(mutex);
        const Slot& s = handed[static_cast<std::size_t>(id) % kTruthSlots];
        if (s.key != id) {
            return std::nullopt;
        }
        return s.truth;
    }

    const SimulatedEye eye;
    const std::int64_t startNs = performanceCounter();
    mutable std::mutex mutex;
    mutable std::condition_variable drawnChanged;
    std::int64_t drawnCount = 0;
    std::array<Slot, kTruthSlots> drawn;
    std::array<Slot, kTruthSlots> handed;
};

AravisCamera::AravisCamera(AravisListing listed) : listing(std::move(listed))
{
    buildStreamNodes();
}

AravisCamera::~AravisCamera()
{
    try {
        // The layer's deInit, while this object's hooks still exist.
        deInit();
    } catch (const CameraSdkError&) {
        // Nothing to report to at destruction; the camera is released regardless.
    }
    if (image.buffer != nullptr) {
        g_object_unref(image.buffer);
        image.buffer = nullptr;
    }
}

void AravisCamera::relist(const AravisListing& listed)
{
    listing = listed;
}

void AravisCamera::buildStreamNodes()
{
    stream.addEnumeration(
        "StreamBufferHandlingMode",
        {{"OldestFirst", 0, AccessMode::ReadOnly}, {"NewestOnly", 3, AccessMode::ReadOnly}}, 3);
    stream.addEnumeration("StreamBufferCountMode",
                          {{"Auto", 0, AccessMode::ReadOnly}, {"Manual", 1, AccessMode::ReadOnly}},
                          0);
    stream.addInteger("StreamBufferCountManual", kAutoBufferCount, 1, 100, 1);
}

void AravisCamera::lockStreamNodes(bool locked)
{
    // The stream is made at acquisition start; while it runs its layout is fixed.
    const AccessMode mode = locked ? AccessMode::ReadOnly : AccessMode::ReadWrite;
    for (const char* name :
         {"StreamBufferHandlingMode", "StreamBufferCountMode", "StreamBufferCountManual"}) {
        dynamic_cast<MemoryNodeState*>(stream.node(name))->setAccess(mode);
    }
}

void AravisCamera::openDevice()
{
    ErrorSlot e;
    ArvCamera* opened = arv_camera_new(listing.deviceId.c_str(), e.out());
    e.check();
    if (opened == nullptr) {
        throw CameraSdkError("Cannot open camera " + listing.deviceId);
    }
    ArvDevice* dev = arv_camera_get_device(opened);
    // Off by default in Aravis, so that Width = 4096 on a 2048-pixel sensor would be
    // accepted silently.
    arv_device_set_range_check_policy(dev, ARV_RANGE_CHECK_POLICY_ENABLE);
    device = std::make_unique<AravisNodeMap>(dev);
    if (ARV_IS_FAKE_DEVICE(dev)) {
        fakeEye = std::make_unique<FakeEye>();
        arv_fake_camera_set_fill_pattern(arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(dev)),
                                         &FakeEye::fill, fakeEye.get());
    }
    camera = opened;
    ids.reset();
}

void AravisCamera::closeDevice()
{
    ArvDevice* dev = arv_camera_get_device(camera);
    if (fakeEye && ARV_IS_FAKE_DEVICE(dev)) {
        arv_fake_camera_set_fill_pattern(arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(dev)),
                                         nullptr, nullptr);
    }
    device.reset();
    g_object_unref(camera);
    camera = nullptr;
    fakeEye.reset();
}

void AravisCamera::startStream()
{
    const bool manual =
        nodeAs<MemoryEnumerationNode>(stream, "StreamBufferCountMode")->symbolic() == "Manual";
    const std::int64_t count =
        manual ? nodeAs<MemoryIntegerNode>(stream, "StreamBufferCountManual")->raw()
               : kAutoBufferCount;
    newestOnly = nodeAs<MemoryEnumerationNode>(stream, "StreamBufferHandlingMode")->symbolic() ==
                 "NewestOnly";

    ErrorSlot e;
    const guint payload = arv_camera_get_payload(camera, e.out());
    e.check();
    if (payload == 0) {
        throw CameraSdkError("Camera reports a payload of 0 bytes");
    }
    ArvStream* made = arv_camera_create_stream(camera, nullptr, nullptr, e.out());
    e.check();
    if (made == nullptr) {
        throw CameraSdkError("Cannot create a stream for camera " + listing.deviceId);
    }
    for (std::int64_t i = 0; i < count; ++i) {
        arv_stream_push_buffer(made, arv_buffer_new_allocate(payload));
    }
    ArvChunkParser* parser = nullptr;
    if (auto* chunks = nodeAs<BooleanNode>(*device, "ChunkModeActive");
        chunks != nullptr && isReadable(chunks->accessMode()) && chunks->value()) {
        parser = arv_camera_create_chunk_parser(camera);
    }
    std::int64_t frequency = 1000000000;
    if (ArvDevice* dev = arv_camera_get_device(camera); ARV_IS_GV_DEVICE(dev)) {
        // GigE Vision chunk time stamps count device ticks.
        const guint64 f = arv_gv_device_get_timestamp_tick_frequency(ARV_GV_DEVICE(dev), e.out());
        if (!e.failed() && f > 0 &&
            f <= static_cast<guint64>(std::numeric_limits<std::int64_t>::max())) {
            frequency = static_cast<std::int64_t>(f);
        }
        e.clear();
    }
    arv_camera_start_acquisition(camera, e.out());
    if (e.failed()) {
        if (parser != nullptr) {
            g_object_unref(parser);
        }
        g_object_unref(made);
        e.check();
    }
    {
        std::lock_guard lock(mutex);
        arvStream = made;
        chunkParser = parser;
        tickFrequency = frequency;
        payloadBytes = payload;
    }
    lockStreamNodes(true);
}

void AravisCamera::stopStream()
{
    ErrorSlot e;
    arv_camera_stop_acquisition(camera, e.out());
    destroyStream();
    lockStreamNodes(false);
    e.check();
}

void AravisCamera::destroyStream()
{
    ArvStream* gone = nullptr;
    ArvChunkParser* parser = nullptr;
    {
        std::lock_guard lock(mutex);
        gone = std::exchange(arvStream, nullptr);
        parser = std::exchange(chunkParser, nullptr);
    }
    // Unreferencing the stream stops its thread and frees the buffers it holds; a
    // buffer lent out as an image is ours and is freed at its release.
    if (gone != nullptr) {
        g_object_unref(gone);
    }
    if (parser != nullptr) {
        g_object_unref(parser);
    }
}

CameraImage* AravisCamera::waitForImage(std::int64_t timeoutUs)
{
    // Only the grabbing thread reaches here, and the layer keeps the stream alive until
    // this wait has returned.
    ArvStream* s = arvStream;
    const std::int64_t deadline = performanceCounter() + timeoutUs * 1000;
    for (;;) {
        const std::int64_t leftUs = (deadline - performanceCounter()) / 1000;
        ArvBuffer* b = arv_stream_timeout_pop_buffer(
            s, static_cast<guint64>(std::max<std::int64_t>(leftUs, 0)));
        if (b == nullptr) {
            return nullptr;
        }
        if (newestOnly) {
            // Hand over the newest completed buffer; the older ones go back to be filled.
            while (ArvBuffer* newer = arv_stream_try_pop_buffer(s)) {
                if (arv_buffer_get_status(newer) == ARV_BUFFER_STATUS_SUCCESS) {
                    arv_stream_push_buffer(s, std::exchange(b, newer));
                } else {
                    arv_stream_push_buffer(s, newer);
                }
            }
        }
        // Incomplete frames (missing packets, a time-out in the transport) are queued
        // again, as if never sent; the rising frame ids show them as a gap.
        if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS && describe(b)) {
            image.buffer = b;
            image.from = s;
            return &image;
        }
        arv_stream_push_buffer(s, b);
        if (leftUs <= 0) {
            return nullptr;
        }
    }
}

bool AravisCamera::describe(ArvBuffer* b)
{
    const gint w = arv_buffer_get_image_width(b);
    const gint h = arv_buffer_get_image_height(b);
    const auto bits = static_cast<std::int32_t>(
        ARV_PIXEL_FORMAT_BIT_PER_PIXEL(arv_buffer_get_image_pixel_format(b)));
    std::size_t size = 0;
    const void* data = arv_buffer_get_image_data(b, &size);
    if (data == nullptr) {
        data = arv_buffer_get_data(b, &size);
    }
    // The fake camera's stream reports a size of 0 when a fill pattern of ours drew
    // the image, although the whole payload was written.
    if (size == 0) {
        size = payloadBytes;
    }
    if (data == nullptr || w <= 0 || h <= 0 || bits <= 0) {
        return false;
    }
    const std::size_t need = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                             static_cast<std::size_t>(bits) / 8;
    if (need > size) {
        return false;
    }

    auto raw = static_cast<std::int64_t>(arv_buffer_get_frame_id(b));
    auto time = static_cast<std::int64_t>(arv_buffer_get_timestamp(b));
    if (chunkParser != nullptr && arv_buffer_has_chunks(b)) {
        ErrorSlot e;
        const gint64 chunkId =
            arv_chunk_parser_get_integer_value(chunkParser, b, "ChunkFrameID", e.out());
        if (!e.failed()) {
            raw = chunkId;
        }
        e.clear();
        const gint64 ticks =
            arv_chunk_parser_get_integer_value(chunkParser, b, "ChunkTimestamp", e.out());
        if (!e.failed()) {
            time = toNanoseconds(ticks);
        }
        e.clear();
    }
    image.chunk.frameId = ids.next(static_cast<std::uint64_t>(raw));
    image.chunk.timestamp = time;
    image.w = w;
    image.h = h;
    image.bpp = bits;
    image.pixels = static_cast<const std::uint8_t*>(data);
    if (fakeEye) {
        fakeEye->handOut(static_cast<std::int64_t>(arv_buffer_get_frame_id(b)),
                         image.chunk.frameId);
    }
    return true;
}

std::int64_t AravisCamera::toNanoseconds(std::int64_t ticks) const
{
    if (tickFrequency == 1000000000) {
        return ticks;
    }
    // Split so that ticks x 1e9 cannot overflow.
    const std::int64_t whole = ticks / tickFrequency;
    const std::int64_t rest = ticks % tickFrequency;
    return whole * 1000000000 + rest * 1000000000 / tickFrequency;
}

void AravisCamera::recycleImage(CameraImage&)
{
    std::lock_guard lock(mutex);
    ArvBuffer* b = std::exchange(image.buffer, nullptr);
    ArvStream* from = std::exchange(image.from, nullptr);
    if (b == nullptr) {
        return;
    }
    if (from != nullptr && from == arvStream) {
        arv_stream_push_buffer(from, b);
    } else {
        g_object_unref(b); // its stream is gone
    }
}

NodeMap& AravisCamera::deviceNodeMap()
{
    return *device;
}

NodeMap& AravisCamera::streamNodeMap()
{
    return stream;
}

std::string AravisCamera::serialNumber() const
{
    return listing.serial;
}

std::string AravisCamera::modelName() const
{
    return listing.model;
}

std::string AravisCamera::linkSpeed() const
{
    if (listing.protocol == "GigEVision") {
        return "GigE";
    }
    if (listing.protocol == "USB3Vision") {
        return "USB3 Vision";
    }
    if (listing.protocol == "Fake") {
        return "Aravis fake (in-process)";
    }
    return listing.protocol;
}

std::optional<EyeTruth> AravisCamera::truthOf(std::int64_t frameId) const
{
    if (!fakeEye) {
        return std::nullopt;
    }
    return fakeEye->truthOf(frameId);
}

std::int64_t AravisCamera::framesDrawn() const
{
    if (!fakeEye) {
        return 0;
    }
    std::lock_guard lock(fakeEye->mutex);
    return fakeEye->drawnCount;
}

bool AravisCamera::waitForFramesDrawn(std::int64_t count, std::int64_t timeoutMs) const
{
    if (!fakeEye) {
        return false;
    }
    std::unique_lock lock(fakeEye->mutex);
    return fakeEye->drawnChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return fakeEye->drawnCount >= count; });
}

} // namespace ocu::platform
