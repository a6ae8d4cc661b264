// SPDX-License-Identifier: GPL-3.0-or-later
// Camera nodes held in memory.
#include "platform/camera_sdk/memory_nodes.h"

#include <algorithm>

namespace ocu::platform {

// Holds camera features as plain values in memory behind the node interfaces, so code that drives
// a camera can run against them without a device. The map owns the nodes, and each node keeps a
// reference to its map for the lock, the failure messages, the write log and the hook. Interface
// calls take the lock, check for a set failure and usually the access mode, then read or change
// the value; a successful write ends in written(). The raw calls, select() and setRange() skip
// those checks and the reporting, which lets the owner change state as a device would.
MemoryNodeState::MemoryNodeState(MemoryNodeMap& ownerMap, std::string name, AccessMode mode)
    : owner(ownerMap), nodeName(std::move(name)), access(mode)
{
}

void MemoryNodeState::setAccess(AccessMode mode)
{
    std::lock_guard guard(*owner.lock);
    access = mode;
}

// Does not consult the failure table, so the mode can still be asked while reads and writes of the
// node throw.
AccessMode MemoryNodeState::currentAccess() const
{
    std::lock_guard guard(*owner.lock);
    return access;
}

// Expects the caller to hold the lock, as do checkRead, checkWrite and written; none of them takes
// it. The lookup is by name at each call, so a failure set or cleared later affects existing nodes
// at once.
void MemoryNodeState::checkFailure() const
{
    auto failure = owner.failures.find(nodeName);
    if (failure != owner.failures.end()) {
        throw CameraSdkError(failure->second);
    }
}

void MemoryNodeState::checkRead() const
{
    // The set failure goes first, so its message wins over the access error when both apply.
    checkFailure();
    if (!isReadable(access)) {
        throw CameraSdkError("Node " + nodeName + " is not readable");
    }
}

void MemoryNodeState::checkWrite() const
{
    checkFailure();
    if (!isWritable(access)) {
        throw CameraSdkError("Node " + nodeName + " is not writable");
    }
}

// Called after the new value is stored. A rejected write throws earlier and so reaches neither the
// log nor the hook.
void MemoryNodeState::written(const Node& node) const
{
    if (owner.recording) {
        owner.log.push_back(nodeName);
    }
    // The hook runs with the caller's lock still held. If it throws, the exception reaches the
    // writer, but the stored value and the log entry remain.
    if (owner.writeHook) {
        owner.writeHook(node);
    }
}

// ---- enumeration

MemoryEnumerationNode::MemoryEnumerationNode(MemoryNodeMap& ownerMap, std::string name,
                                             std::vector<EnumEntry> nodeEntries,
                                             std::int64_t currentValue, AccessMode mode)
    : MemoryNodeState(ownerMap, std::move(name), mode), list(std::move(nodeEntries)),
      current(currentValue)
{
}

std::vector<EnumEntry> MemoryEnumerationNode::entries() const
{
    std::lock_guard guard(owner.mutex());
    // Only a set failure blocks the list; a node that is not readable still gives its entries.
    checkFailure();
    return list;
}

EnumEntry MemoryEnumerationNode::currentEntry() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    for (const EnumEntry& e : list) {
        if (e.value == current) {
            return e;
        }
    }
    // Reached when the constructor or select() left a value that matches no entry.
    throw CameraSdkError("Node " + nodeName + " holds no valid entry");
}

void MemoryEnumerationNode::setIntValue(std::int64_t value)
{
    std::lock_guard guard(owner.mutex());
    checkWrite();
    auto it = std::find_if(list.begin(), list.end(),
                           [value](const EnumEntry& e) { return e.value == value; });
    // The entry's own access counts here, apart from the node's: a ReadOnly entry can be selected,
    // a NotAvailable one is refused like an unknown value.
    if (it == list.end() || !isAvailable(it->access)) {
        throw CameraSdkError("Node " + nodeName + ": no entry with value " + std::to_string(value));
    }
    current = value;
    written(*this);
}

// Ignores access mode and failures, and gives an empty string where currentEntry() would throw for
// an unmatched value.
std::string MemoryEnumerationNode::symbolic() const
{
    std::lock_guard guard(owner.mutex());
    for (const EnumEntry& e : list) {
        if (e.value == current) {
            return e.symbolic;
        }
    }
    return {};
}

// Takes the value unchecked, even one without an entry, and neither logs it nor calls the hook.
void MemoryEnumerationNode::select(std::int64_t value)
{
    std::lock_guard guard(owner.mutex());
    current = value;
}

// ---- integer

MemoryIntegerNode::MemoryIntegerNode(MemoryNodeMap& ownerMap, std::string name,
                                     std::int64_t initial, std::int64_t minValue,
                                     std::int64_t maxValue, std::int64_t step, AccessMode mode)
    : MemoryNodeState(ownerMap, std::move(name), mode), val(initial), lo(minValue), hi(maxValue),
      inc(step < 1 ? 1 : step)
{
}

std::int64_t MemoryIntegerNode::value() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return val;
}

// The bounds and the increment need read access too, so a write-only node throws here.
std::int64_t MemoryIntegerNode::minimum() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return lo;
}

std::int64_t MemoryIntegerNode::maximum() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return hi;
}

std::int64_t MemoryIntegerNode::increment() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return inc;
}

void MemoryIntegerNode::setValue(std::int64_t newValue, bool verify)
{
    std::lock_guard guard(owner.mutex());
    checkWrite();
    // Steps count from lo, not from 0: with lo 8, hi 100 and inc 16, 24 passes (16 % 16 = 0) but
    // 32 fails (24 % 16 = 8). The constructor raises a step below 1 to 1, which keeps the
    // remainder from dividing by zero. Without verify, any value is stored.
    if (verify && (newValue < lo || newValue > hi || (newValue - lo) % inc != 0)) {
        throw CameraSdkError("Node " + nodeName + ": value " + std::to_string(newValue) +
                             " outside [" + std::to_string(lo) + ", " + std::to_string(hi) +
                             "] step " + std::to_string(inc));
    }
    val = newValue;
    written(*this);
}

std::int64_t MemoryIntegerNode::raw() const
{
    std::lock_guard guard(owner.mutex());
    return val;
}

void MemoryIntegerNode::setRaw(std::int64_t newValue)
{
    std::lock_guard guard(owner.mutex());
    val = newValue;
}

// Leaves the current value alone, so it may lie outside the new range until the next write. A new
// minimum also shifts which values fit the increment.
void MemoryIntegerNode::setRange(std::int64_t minValue, std::int64_t maxValue)
{
    std::lock_guard guard(owner.mutex());
    lo = minValue;
    hi = maxValue;
}

// ---- float

MemoryFloatNode::MemoryFloatNode(MemoryNodeMap& ownerMap, std::string name, double initial,
                                 double minValue, double maxValue, AccessMode mode)
    : MemoryNodeState(ownerMap, std::move(name), mode), val(initial), lo(minValue), hi(maxValue)
{
}

double MemoryFloatNode::value() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return val;
}

double MemoryFloatNode::minimum() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return lo;
}

double MemoryFloatNode::maximum() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return hi;
}

void MemoryFloatNode::setValue(double newValue)
{
    std::lock_guard guard(owner.mutex());
    checkWrite();
    // Written as a negated test so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(newValue >= lo && newValue <= hi)) {
        throw CameraSdkError("Node " + nodeName + ": value " + std::to_string(newValue) +
                             " outside [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    }
    val = newValue;
    written(*this);
}

double MemoryFloatNode::raw() const
{
    std::lock_guard guard(owner.mutex());
    return val;
}

void MemoryFloatNode::setRaw(double newValue)
{
    std::lock_guard guard(owner.mutex());
    val = newValue;
}

void MemoryFloatNode::setRange(double minValue, double maxValue)
{
    std::lock_guard guard(owner.mutex());
    lo = minValue;
    hi = maxValue;
}

// ---- boolean

MemoryBooleanNode::MemoryBooleanNode(MemoryNodeMap& ownerMap, std::string name, bool initial,
                                     AccessMode mode)
    : MemoryNodeState(ownerMap, std::move(name), mode), val(initial)
{
}

bool MemoryBooleanNode::value() const
{
    std::lock_guard guard(owner.mutex());
    checkRead();
    return val;
}

void MemoryBooleanNode::setValue(bool newValue)
{
    std::lock_guard guard(owner.mutex());
    checkWrite();
    val = newValue;
    // Reported even when the value did not change.
    written(*this);
}

bool MemoryBooleanNode::raw() const
{
    std::lock_guard guard(owner.mutex());
    return val;
}

void MemoryBooleanNode::setRaw(bool newValue)
{
    std::lock_guard guard(owner.mutex());
    val = newValue;
}

// ---- map

Node* MemoryNodeMap::node(std::string_view name)
{
    std::lock_guard guard(*lock);
    auto it = nodes.find(name);
    // The pointer is used after the lock is released; it must not be used once the node is removed
    // or replaced by another add under its name.
    return it == nodes.end() ? nullptr : it->second.get();
}

template <class T, class... Args> T& MemoryNodeMap::add(const std::string& name, Args&&... args)
{
    std::lock_guard guard(*lock);
    auto created = std::make_unique<T>(*this, name, std::forward<Args>(args)...);
    // Taken before the move, which leaves created null.
    T& ref = *created;
    // An existing node of this name is replaced, so references to it from an earlier add must be
    // dropped.
    nodes[name] = std::move(created);
    return ref;
}

MemoryEnumerationNode& MemoryNodeMap::addEnumeration(const std::string& name,
                                                     std::vector<EnumEntry> entries,
                                                     std::int64_t current, AccessMode mode)
{
    return add<MemoryEnumerationNode>(name, std::move(entries), current, mode);
}

MemoryIntegerNode& MemoryNodeMap::addInteger(const std::string& name, std::int64_t value,
                                             std::int64_t min, std::int64_t max,
                                             std::int64_t increment, AccessMode mode)
{
    return add<MemoryIntegerNode>(name, value, min, max, increment, mode);
}

MemoryFloatNode& MemoryNodeMap::addFloat(const std::string& name, double value, double min,
                                         double max, AccessMode mode)
{
    return add<MemoryFloatNode>(name, value, min, max, mode);
}

MemoryBooleanNode& MemoryNodeMap::addBoolean(const std::string& name, bool value, AccessMode mode)
{
    return add<MemoryBooleanNode>(name, value, mode);
}

// An unknown name does nothing. A failure set for the name stays and applies again to a node added
// under it later.
void MemoryNodeMap::remove(const std::string& name)
{
    std::lock_guard guard(*lock);
    nodes.erase(name);
}

void MemoryNodeMap::setWriteHook(std::function<void(const Node&)> hook)
{
    std::lock_guard guard(*lock);
    writeHook = std::move(hook);
}

// An empty message clears the failure. The name need not belong to a node yet, because nodes look
// it up only when used.
void MemoryNodeMap::setFailure(const std::string& name, const std::string& message)
{
    std::lock_guard guard(*lock);
    if (message.empty()) {
        failures.erase(name);
    } else {
        failures[name] = message;
    }
}

// Switching recording off keeps the names logged so far, and switching it on again appends to
// them.
void MemoryNodeMap::recordWrites(bool on)
{
    std::lock_guard guard(*lock);
    recording = on;
}

// Returns a copy in write order, with a name repeated for each write to it.
std::vector<std::string> MemoryNodeMap::writes() const
{
    std::lock_guard guard(*lock);
    return log;
}

} // namespace ocu::platform
