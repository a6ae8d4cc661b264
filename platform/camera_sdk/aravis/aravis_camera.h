// SPDX-License-Identifier: GPL-3.0-or-later
// One GenICam camera over Aravis: the device node map, the emulated transport-layer
// stream node map, acquisition and blocking image delivery. Private to the backend.
#pragma once

#include "platform/camera_sdk/aravis/aravis_nodes.h"
#include "platform/camera_sdk/aravis/frame_id_unwrapper.h"
#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/memory_nodes.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <arv.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ocu::platform {

// What the device list says of a camera.
struct AravisListing
{
    std::string deviceId;
    std::string serial;
    std::string model;
    std::string protocol; // "USB3Vision", "GigEVision", "Fake"
};

// Thread use: as the layer's (camera_sdk.h). The layer keeps the acquisition state and
// checks it; this class translates its hooks to Aravis calls.
//
// The stream node map is ours: "StreamBufferHandlingMode" (OldestFirst, NewestOnly),
// "StreamBufferCountMode" (Auto, Manual) and "StreamBufferCountManual" (1 to 100). They
// are taken at acquisition start, as the stream is made then: the count is the number
// of buffers queued on the Aravis stream (10 in Auto); NewestOnly hands over the newest
// completed buffer and queues the older ones again.
class AravisCamera final : public CameraDevice
{
public:
    explicit AravisCamera(AravisListing listed);
    ~AravisCamera() override;
    AravisCamera(const AravisCamera&) = delete;
    AravisCamera& operator=(const AravisCamera&) = delete;

    void relist(const AravisListing& listed); // texts of a later listing
    const std::string& deviceId() const { return listing.deviceId; }

    NodeMap& streamNodeMap() override;
    std::string serialNumber() const override;
    std::string modelName() const override;
    std::string linkSpeed() const override;

    // Fake camera only: the truth of a frame handed out recently, by its rising id.
    std::optional<EyeTruth> truthOf(std::int64_t frameId) const;
    std::int64_t framesDrawn() const;
    bool waitForFramesDrawn(std::int64_t count, std::int64_t timeoutMs) const;

protected:
    void openDevice() override;
    void closeDevice() override;
    void startStream() override;
    void stopStream() override;
    CameraImage* waitForImage(std::int64_t timeoutUs) override;
    void recycleImage(CameraImage& image) override;
    NodeMap& deviceNodeMap() override;

private:
    class Image final : public CameraImage
    {
    public:
        ChunkData chunkData() const override { return chunk; }
        std::int32_t width() const override { return w; }
        std::int32_t height() const override { return h; }
        std::int32_t bitsPerPixel() const override { return bpp; }
        const std::uint8_t* data() const override { return pixels; }

        ArvBuffer* buffer = nullptr;
        ArvStream* from = nullptr; // the stream the buffer goes back to
        ChunkData chunk;
        std::int32_t w = 0;
        std::int32_t h = 0;
        std::int32_t bpp = 0;
        const std::uint8_t* pixels = nullptr;
    };
    struct FakeEye;

    void buildStreamNodes();
    void lockStreamNodes(bool locked);
    void destroyStream();
    bool describe(ArvBuffer* buffer); // fills image from a completed buffer; false: unusable
    std::int64_t toNanoseconds(std::int64_t ticks) const;

    AravisListing listing;
    MemoryNodeMap stream;
    ArvCamera* camera = nullptr;
    std::unique_ptr<AravisNodeMap> device;
    std::unique_ptr<FakeEye> fakeEye;

    // Set at acquisition start, read by the grabbing thread while streaming.
    ArvStream* arvStream = nullptr;
    ArvChunkParser* chunkParser = nullptr;
    std::int64_t tickFrequency = 1000000000;
    std::size_t payloadBytes = 0;
    bool newestOnly = true;
    FrameIdUnwrapper ids; // grabbing thread

    mutable std::mutex mutex; // hands the stream over between stopStream and recycleImage
    Image image;
};

} // namespace ocu::platform
