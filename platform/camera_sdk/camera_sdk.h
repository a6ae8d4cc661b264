// SPDX-License-Identifier: GPL-3.0-or-later
// The camera layer: the system instance and its camera list, cameras with acquisition
// and blocking image delivery, node maps with enumeration, integer, float and boolean
// nodes, images with chunk data, and the layer's exception. Backends (the simulated eye
// camera, GenICam cameras) plug in behind CameraBackend.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ocu::platform {

// Every failure of the layer arrives as this exception.
class CameraSdkError : public std::runtime_error
{
public:
    explicit CameraSdkError(const std::string& message) : std::runtime_error(message) {}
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
    virtual void release() = 0;
};

// One camera. Init before anything else; the node maps exist after init.
class CameraDevice
{
public:
    virtual ~CameraDevice() = default;

    virtual void init() = 0;
    virtual bool isInitialized() const = 0;
    virtual void deInit() = 0;

    virtual void beginAcquisition() = 0;
    virtual void endAcquisition() = 0;
    virtual bool isStreaming() const = 0;

    // Blocks until the next image of stream 0 arrives, at most timeoutMs milliseconds
    // (negative: no time-out). Throws when the camera is not streaming, when acquisition
    // ends while waiting, and on a time-out. The image stays valid until its release().
    virtual CameraImage& nextImage(std::int64_t timeoutMs) = 0;

    virtual NodeMap& nodeMap() = 0;       // device features
    virtual NodeMap& streamNodeMap() = 0; // transport-layer stream features

    // Transport-layer device texts (UTF-8), readable before init.
    virtual std::string serialNumber() const = 0;
    virtual std::string modelName() const = 0;
    virtual std::string linkSpeed() const = 0;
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

// The backends this build offers: a GenICam backend when built with it, then the
// simulated eye camera (its environment settings: see simulated_eye_camera.h).
std::vector<std::unique_ptr<CameraBackend>> compiledInBackends();

} // namespace ocu::platform
