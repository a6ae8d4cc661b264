// SPDX-License-Identifier: GPL-3.0-or-later
// The camera layer: the system instance and its camera list, cameras with acquisition
// and blocking image delivery, node maps with enumeration, integer, float and boolean
// nodes, images with chunk data, and the layer's exception. Backends (the simulated eye
// camera, GenICam cameras) plug in behind CameraBackend.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ocu::platform {

// What went wrong, for callers that act on the kind (a time-out is expected on a stalled
// camera; an acquisition ended by another thread is expected at shutdown). Device covers
// every failure of the camera itself.
enum class CameraErrorKind {
    Device,
    NotInitialized,
    AlreadyStreaming,
    NotStreaming,
    ImageNotReleased,
    TimedOut,
    AcquisitionEnded,
    EndOfStream, // a replayed recording has no frame left
};

// Every failure of the layer arrives as this exception.
class CameraSdkError : public std::runtime_error
{
public:
    explicit CameraSdkError(const std::string& message,
                            CameraErrorKind errorKind = CameraErrorKind::Device)
        : std::runtime_error(message), failure(errorKind)
    {
    }
    CameraErrorKind kind() const { return failure; }

private:
    CameraErrorKind failure;
};

// Access modes of a node, in this order.
enum class AccessMode { NotImplemented, NotAvailable, WriteOnly, ReadOnly, ReadWrite };

inline bool isAvailable(AccessMode m)
{
    return m == AccessMode::WriteOnly || m == AccessMode::ReadOnly || m == AccessMode::ReadWrite;
}
inline bool isReadable(AccessMode m)
{
    return m == AccessMode::ReadOnly || m == AccessMode::ReadWrite;
}
inline bool isWritable(AccessMode m)
{
    return m == AccessMode::WriteOnly || m == AccessMode::ReadWrite;
}

// A named camera feature. Reading a node that is not readable, or writing one that is
// not writable, throws CameraSdkError.
class Node
{
public:
    virtual ~Node() = default;
    virtual const std::string& name() const = 0;
    virtual AccessMode accessMode() const = 0;
};

// One entry of an enumeration node.
struct EnumEntry
{
    std::string symbolic; // e.g. "Mono8"
    std::int64_t value = 0;
    AccessMode access = AccessMode::ReadOnly;
};

class EnumerationNode : public Node
{
public:
    virtual std::vector<EnumEntry> entries() const = 0;
    virtual EnumEntry currentEntry() const = 0;
    // Selects the entry with this integer value; throws when there is none.
    virtual void setIntValue(std::int64_t value) = 0;
};

class IntegerNode : public Node
{
public:
    virtual std::int64_t value() const = 0;
    virtual std::int64_t minimum() const = 0;
    virtual std::int64_t maximum() const = 0;
    virtual std::int64_t increment() const = 0;
    // With verify, throws unless min <= value <= max and value - min is a multiple of
    // the increment, and checks that the node took the value.
    virtual void setValue(std::int64_t value, bool verify) = 0;
};

class FloatNode : public Node
{
public:
    virtual double value() const = 0;
    virtual double minimum() const = 0;
    virtual double maximum() const = 0;
    virtual void setValue(double value) = 0; // throws outside [minimum, maximum]
};

class BooleanNode : public Node
{
public:
    virtual bool value() const = 0;
    virtual void setValue(bool value) = 0;
};

// Nodes by name. A name the map does not know gives null; the caller casts to the kind
// it expects (nodeAs), and a node of another kind also gives null.
class NodeMap
{
public:
    virtual ~NodeMap() = default;
    virtual Node* node(std::string_view name) = 0;
};

template <class Kind> Kind* nodeAs(NodeMap& map, std::string_view name)
{
    return dynamic_cast<Kind*>(map.node(name));
}

struct ChunkData
{
    std::int64_t frameId = 0;   // counts every frame the sensor produced
    std::int64_t timestamp = 0; // camera time, nanoseconds
};

class CameraDevice;

// An image lent by the camera until release(); the camera reuses its buffer afterwards.
class CameraImage
{
public:
    virtual ~CameraImage() = default;
    virtual ChunkData chunkData() const = 0;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual std::int32_t bitsPerPixel() const = 0;
    // At least width x height x bitsPerPixel / 8 bytes, rows back to back.
    virtual const std::uint8_t* data() const = 0;
    // Gives the image back to the camera that lent it; nothing when it is not lent out.
    // Grabbing thread.
    void release();

private:
    friend class CameraDevice;
    CameraDevice* lender = nullptr; // set while lent out; grabbing thread
};

// One camera. Init before anything else; the node maps exist after init.
//
// The public calls are the layer's: they keep the acquisition state (initialised,
// streaming, an image lent out, a grab waiting, a stop requested), throw CameraSdkError
// with its kind when a call does not fit that state, and only then call the backend's
// hook below. A backend translates those hooks to its device and decides nothing.
//
// Thread use: control calls (init, deInit, acquisition, node maps) from one thread at a
// time; nextImage and the image's release from the grabbing thread. endAcquisition on
// the control thread ends a wait in nextImage on the grabbing thread.
class CameraDevice
{
public:
    virtual ~CameraDevice() = default;

    // Opens the device; nothing when it is already initialised.
    void init();
    bool isInitialized() const;
    // Ends acquisition when streaming, then closes the device; nothing when not
    // initialised.
    void deInit();

    // Throws NotInitialized, AlreadyStreaming, or ImageNotReleased when an image of the
    // last acquisition is still lent out.
    void beginAcquisition();
    // Throws NotStreaming. A grab waiting on another thread ends (AcquisitionEnded)
    // before the stream stops.
    void endAcquisition();
    bool isStreaming() const;

    // Waits for the next image of stream 0, at most timeoutMs milliseconds (negative: no
    // time-out; 0: only an image already there). Throws NotStreaming, ImageNotReleased
    // while the last image is lent out, AcquisitionEnded when acquisition ends while
    // waiting, and TimedOut. The image stays valid until its release().
    CameraImage& nextImage(std::int64_t timeoutMs);
    // The same, but a time-out gives null instead of an exception: for a grabbing loop
    // that waits in short steps to look at its own stop and pause flags.
    CameraImage* tryNextImage(std::int64_t timeoutMs);

    NodeMap& nodeMap();                   // device features; throws NotInitialized
    virtual NodeMap& streamNodeMap() = 0; // transport-layer stream features

    // Transport-layer device texts (UTF-8), readable before init.
    virtual std::string serialNumber() const = 0;
    virtual std::string modelName() const = 0;
    virtual std::string linkSpeed() const = 0;

protected:
    // ---- backend hooks. The layer has checked the state before each call and holds no
    // lock of its own during it; a failure of the device throws CameraSdkError (Device).
    virtual void openDevice() = 0;
    virtual void closeDevice() = 0;
    virtual void startStream() = 0;
    // No grab is waiting when this runs; an image still lent out is given back later by
    // recycleImage, after the stream is gone.
    virtual void stopStream() = 0;
    // Waits at most timeoutUs (>= 0) microseconds for a complete image; null when none
    // came. The layer calls it in steps of at most 50 ms, so a backend need not watch
    // for a stop itself.
    virtual CameraImage* waitForImage(std::int64_t timeoutUs) = 0;
    // Makes a waitForImage on another thread return early (the layer is ending
    // acquisition). A backend whose wait cannot be woken leaves it empty: the step bounds
    // the delay.
    virtual void wakeWaiter() {}
    // Takes back an image waitForImage gave out: to the stream when it still runs, else
    // freed.
    virtual void recycleImage(CameraImage& image) = 0;
    virtual NodeMap& deviceNodeMap() = 0;

private:
    friend class CameraImage; // release() gives the image back through takeBack
    void takeBack(CameraImage& image);
    CameraImage* waitLoop(std::int64_t timeoutMs);

    mutable std::mutex stateLock; // guards the state below; never held during a hook
    std::condition_variable grabsDone;
    bool initialized = false;
    bool streaming = false;
    bool imageLent = false;
    bool stopRequested = false; // endAcquisition is waiting for the grabs to end
    int grabsWaiting = 0;
};

using CameraPtr = std::shared_ptr<CameraDevice>;

// A source of cameras: one kind of device (simulated, GenICam, ...). Enumeration returns
// the same CameraDevice object for a camera it listed before, so that a held camera
// survives a refresh.
class CameraBackend
{
public:
    virtual ~CameraBackend() = default;
    virtual std::vector<CameraPtr> enumerate() = 0; // throws CameraSdkError
};

class CameraList
{
public:
    CameraList() = default;
    explicit CameraList(std::vector<CameraPtr> listed) : cameras(std::move(listed)) {}
    std::uint32_t size() const { return static_cast<std::uint32_t>(cameras.size()); }
    CameraPtr at(std::uint32_t index) const; // throws when index >= size()
    void clear() { cameras.clear(); }

private:
    std::vector<CameraPtr> cameras;
};

// The system instance: the union of the compiled-in backends, the simulated eye camera
// always last. GUI thread (start-up and shutdown).
class CameraSystem
{
public:
    // Backends in listing order.
    explicit CameraSystem(std::vector<std::unique_ptr<CameraBackend>> listed);
    ~CameraSystem();
    CameraSystem(const CameraSystem&) = delete;
    CameraSystem& operator=(const CameraSystem&) = delete;

    // The process-wide instance with the compiled-in backends (compiledInBackends()),
    // created on first use and kept while someone holds it.
    static std::shared_ptr<CameraSystem> instance();

    // Refreshes every backend's device list and returns their union, in backend order.
    CameraList cameras();

private:
    std::vector<std::unique_ptr<CameraBackend>> backends;
};

// The backends this build offers: the replay camera when OCUMETRA_REPLAY names a
// recording (replay/replay_camera.h), a GenICam backend when built with it, then the
// simulated eye camera (its environment settings: see simulated_eye_camera.h).
std::vector<std::unique_ptr<CameraBackend>> compiledInBackends();

} // namespace ocu::platform
