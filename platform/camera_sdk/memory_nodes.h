// SPDX-License-Identifier: GPL-3.0-or-later
// Camera nodes held in memory: the simulated camera's node maps, and the building blocks
// of scripted cameras in tests. Devices set ranges and access modes directly; the write
// hook lets a device react to what was written (ranges that depend on other nodes,
// settings of a running sensor).
#pragma once

#include "platform/camera_sdk/camera_sdk.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocu::platform {

class MemoryNodeMap;

// What the memory nodes share: name, access mode, owner map.
class MemoryNodeState
{
public:
    MemoryNodeState(MemoryNodeMap& ownerMap, std::string nodeName, AccessMode mode);
    void setAccess(AccessMode mode);

protected:
    AccessMode currentAccess() const;
    void checkFailure() const; // throws when a test made this node fail
    void checkRead() const;    // throws unless readable (and not failing on purpose)
    void checkWrite() const;   // throws unless writable
    void written(const Node& node) const;

    MemoryNodeMap& owner;
    std::string nodeName;
    AccessMode access;
};

class MemoryEnumerationNode final : public EnumerationNode, public MemoryNodeState
{
public:
    MemoryEnumerationNode(MemoryNodeMap& ownerMap, std::string nodeName,
                          std::vector<EnumEntry> nodeEntries, std::int64_t currentValue,
                          AccessMode mode);
    const std::string& name() const override { return nodeName; }
    AccessMode accessMode() const override { return currentAccess(); }
    std::vector<EnumEntry> entries() const override;
    EnumEntry currentEntry() const override;
    void setIntValue(std::int64_t value) override;

    // Device side: no access checks, no write hook.
    std::string symbolic() const;
    void select(std::int64_t value);

private:
    std::vector<EnumEntry> list;
    std::int64_t current;
};

class MemoryIntegerNode final : public IntegerNode, public MemoryNodeState
{
public:
    MemoryIntegerNode(MemoryNodeMap& ownerMap, std::string nodeName, std::int64_t initial,
                      std::int64_t minValue, std::int64_t maxValue, std::int64_t step,
                      AccessMode mode);
    const std::string& name() const override { return nodeName; }
    AccessMode accessMode() const override { return currentAccess(); }
    std::int64_t value() const override;
    std::int64_t minimum() const override;
    std::int64_t maximum() const override;
    std::int64_t increment() const override;
    void setValue(std::int64_t newValue, bool verify) override;

    std::int64_t raw() const;
    void setRaw(std::int64_t newValue);
    void setRange(std::int64_t minValue, std::int64_t maxValue);

private:
    std::int64_t val;
    std::int64_t lo;
    std::int64_t hi;
    std::int64_t inc;
};

class MemoryFloatNode final : public FloatNode, public MemoryNodeState
{
public:
    MemoryFloatNode(MemoryNodeMap& ownerMap, std::string nodeName, double initial, double minValue,
                    double maxValue, AccessMode mode);
    const std::string& name() const override { return nodeName; }
    AccessMode accessMode() const override { return currentAccess(); }
    double value() const override;
    double minimum() const override;
    double maximum() const override;
    void setValue(double newValue) override;

    double raw() const;
    void setRaw(double newValue);
    void setRange(double minValue, double maxValue);

private:
    double val;
    double lo;
    double hi;
};

class MemoryBooleanNode final : public BooleanNode, public MemoryNodeState
{
public:
    MemoryBooleanNode(MemoryNodeMap& ownerMap, std::string nodeName, bool initial, AccessMode mode);
    const std::string& name() const override { return nodeName; }
    AccessMode accessMode() const override { return currentAccess(); }
    bool value() const override;
    void setValue(bool newValue) override;

    bool raw() const;
    void setRaw(bool newValue);

private:
    bool val;
};

// A node map that owns its nodes. Every node operation holds the map's (recursive) lock,
// so the write hook may touch other nodes of the same map.
class MemoryNodeMap final : public NodeMap
{
public:
    Node* node(std::string_view name) override;

    MemoryEnumerationNode& addEnumeration(const std::string& name, std::vector<EnumEntry> entries,
                                          std::int64_t current,
                                          AccessMode mode = AccessMode::ReadWrite);
    MemoryIntegerNode& addInteger(const std::string& name, std::int64_t value, std::int64_t min,
                                  std::int64_t max, std::int64_t increment,
                                  AccessMode mode = AccessMode::ReadWrite);
    MemoryFloatNode& addFloat(const std::string& name, double value, double min, double max,
                              AccessMode mode = AccessMode::ReadWrite);
    MemoryBooleanNode& addBoolean(const std::string& name, bool value,
                                  AccessMode mode = AccessMode::ReadWrite);
    void remove(const std::string& name);

    // Called after every successful write through the node interfaces, under the lock.
    void setWriteHook(std::function<void(const Node&)> hook);

    // Test aid: every access to the named node throws CameraSdkError(message); an empty
    // message clears it.
    void setFailure(const std::string& name, const std::string& message);

    // Test aid: names of the nodes written through the node interfaces, in order, while
    // recording is on (off at construction, so that a long run does not grow it).
    void recordWrites(bool on);
    std::vector<std::string> writes() const;

    std::recursive_mutex& mutex() const { return *lock; }

    // Makes this map use `other`'s lock from now on. A device whose write hooks reach
    // across its maps (a stream node write that updates device nodes, and the reverse)
    // shares one lock between them, so the two can never be taken in opposite orders.
    // Call before the map is used from more than one thread.
    void shareLockWith(const MemoryNodeMap& other) { lock = other.lock; }

private:
    friend class MemoryNodeState;
    template <class T, class... Args> T& add(const std::string& name, Args&&... args);

    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    std::map<std::string, std::unique_ptr<Node>, std::less<>> nodes;
    std::map<std::string, std::string, std::less<>> failures;
    std::function<void(const Node&)> writeHook;
    bool recording = false;
    std::vector<std::string> log;
};

} // namespace ocu::platform
