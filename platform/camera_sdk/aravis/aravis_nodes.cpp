// SPDX-License-Identifier: GPL-3.0-or-later
// Camera-layer nodes over Aravis feature nodes.
#include "platform/camera_sdk/aravis/aravis_nodes.h"

#include <string>
#include <vector>

namespace ocu::platform {

// Presents the GenICam features of an Aravis device as nodes of the camera layer.
// AravisNodeMap::node() looks a feature up by name on the first request, picks the wrapper that
// fits its type and keeps it, so later requests get the same object. The wrappers store no camera
// state: values, limits and access modes are asked of the feature on each call. Errors that Aravis
// reports land in an ErrorSlot, whose check() turns them into a CameraSdkError; an error nobody
// checked is freed when the slot goes out of scope.
ErrorSlot::~ErrorSlot()
{
    clear();
}

void ErrorSlot::clear()
{
    if (error != nullptr) {
        g_error_free(error);
        error = nullptr;
    }
}

// Returns with the slot empty or throws, so one slot can serve several Aravis calls in a row, as
// GLib wants the error pointer null before each call. The text is copied first because clear()
// frees the GError that owns it.
void ErrorSlot::check()
{
    if (error == nullptr) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "Aravis error";
    clear();
    throw CameraSdkError(message);
}

// Asks from the most lasting obstacle to the most passing one: not implemented, not available at
// present, then the access mode itself. A failed query throws, so even asking for the access mode
// can raise CameraSdkError.
AccessMode accessModeOf(ArvGcFeatureNode* feature)
{
    ErrorSlot e;
    const bool implemented = arv_gc_feature_node_is_implemented(feature, e.out());
    e.check();
    if (!implemented) {
        return AccessMode::NotImplemented;
    }
    const bool available = arv_gc_feature_node_is_available(feature, e.out());
    e.check();
    if (!available) {
        return AccessMode::NotAvailable;
    }
    switch (arv_gc_feature_node_get_actual_access_mode(feature)) {
    case ARV_GC_ACCESS_MODE_RO:
        return AccessMode::ReadOnly;
    case ARV_GC_ACCESS_MODE_WO:
        return AccessMode::WriteOnly;
    case ARV_GC_ACCESS_MODE_RW: {
        // A lock takes away writing only, so a locked read-write feature counts as ReadOnly:
        // checkRead() still passes while checkWrite() throws.
        const bool locked = arv_gc_feature_node_is_locked(feature, e.out());
        e.check();
        return locked ? AccessMode::ReadOnly : AccessMode::ReadWrite;
    }
    default:
        return AccessMode::NotAvailable;
    }
}

namespace {

// What every wrapper shares: the feature node, its name and the access checks the
// layer promises (reading an unreadable node, or writing an unwritable one, throws).
class FeatureRef
{
public:
    // The feature pointer is borrowed and no reference is taken; AravisNodeMap holds the device
    // for as long as its wrappers exist.
    FeatureRef(ArvGcNode* gcNode, std::string nameText)
        : feature(ARV_GC_FEATURE_NODE(gcNode)), featureName(std::move(nameText))
    {
    }

protected:
    // The mode is evaluated anew at each call, since availability and locks can change while the
    // camera is open.
    void checkRead() const
    {
        if (!isReadable(accessModeOf(feature))) {
            throw CameraSdkError("[" + featureName + "] Node is not readable");
        }
    }
    void checkWrite() const
    {
        if (!isWritable(accessModeOf(feature))) {
            throw CameraSdkError("[" + featureName + "] Node is not writable");
        }
    }

    ArvGcFeatureNode* feature;
    std::string featureName;
};

class AravisEnumeration final : public EnumerationNode, private FeatureRef
{
public:
    using FeatureRef::FeatureRef;
    const std::string& name() const override { return featureName; }
    AccessMode accessMode() const override { return accessModeOf(feature); }

    // Builds a fresh list each time. Entries that cannot be chosen at present are listed too, with
    // their own access mode, and an error on one entry abandons the whole list.
    std::vector<EnumEntry> entries() const override
    {
        std::vector<EnumEntry> list;
        for (const GSList* item = arv_gc_enumeration_get_entries(self()); item != nullptr;
             item = item->next) {
            auto* entry = ARV_GC_ENUM_ENTRY(item->data);
            ErrorSlot e;
            const gint64 value = arv_gc_enum_entry_get_value(entry, e.out());
            e.check();
            list.push_back({arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(entry)), value,
                            accessModeOf(ARV_GC_FEATURE_NODE(entry))});
        }
        return list;
    }

    EnumEntry currentEntry() const override
    {
        checkRead();
        ErrorSlot e;
        const gint64 value = arv_gc_enumeration_get_int_value(self(), e.out());
        e.check();
        // The integer value is matched against the entries to recover the name; if two entries
        // shared a value, the first listed would win.
        for (const EnumEntry& entry : entries()) {
            if (entry.value == value) {
                return entry;
            }
        }
        throw CameraSdkError("[" + featureName + "] Current value " + std::to_string(value) +
                             " matches no entry");
    }

    void setIntValue(std::int64_t value) override
    {
        checkWrite();
        bool known = false;
        for (const EnumEntry& entry : entries()) {
            // Only membership is tested here, not the entry's access mode, so an unavailable entry
            // passes this check and is left to Aravis to accept or refuse.
            known = known || entry.value == value;
        }
        if (!known) {
            throw CameraSdkError("[" + featureName + "] No entry has the value " +
                                 std::to_string(value));
        }
        ErrorSlot e;
        arv_gc_enumeration_set_int_value(self(), value, e.out());
        e.check();
    }

private:
    ArvGcEnumeration* self() const { return ARV_GC_ENUMERATION(feature); }
};

class AravisInteger final : public IntegerNode, private FeatureRef
{
public:
    using FeatureRef::FeatureRef;
    const std::string& name() const override { return featureName; }
    AccessMode accessMode() const override { return accessModeOf(feature); }

    std::int64_t value() const override
    {
        checkRead();
        return get(arv_gc_integer_get_value);
    }
    // Unlike value(), the limits skip checkRead(), so they can also be asked of a feature that is
    // write-only.
    std::int64_t minimum() const override { return get(arv_gc_integer_get_min); }
    std::int64_t maximum() const override { return get(arv_gc_integer_get_max); }
    std::int64_t increment() const override
    {
        // Some descriptions leave the increment out; GenICam's default is 1.
        const std::int64_t inc = get(arv_gc_integer_get_inc);
        return inc > 0 ? inc : 1;
    }

    // With verify, the value is checked against the current limits before the write and read back
    // after it; without it, only write access and Aravis's own error are checked.
    void setValue(std::int64_t v, bool verify) override
    {
        checkWrite();
        if (verify) {
            const std::int64_t lo = minimum();
            const std::int64_t hi = maximum();
            const std::int64_t inc = increment();
            if (v < lo || v > hi) {
                throw CameraSdkError("[" + featureName + "] Value '" + std::to_string(v) +
                                     "' outside [" + std::to_string(lo) + ", " +
                                     std::to_string(hi) + "]");
            }
            // Steps count from the minimum, not from zero: with minimum 4 and increment 8, 20
            // passes (16 % 8 = 0) but 16 is refused (12 % 8 = 4). increment() never returns less
            // than 1, so the division is defined.
            if ((v - lo) % inc != 0) {
                throw CameraSdkError("[" + featureName + "] Value '" + std::to_string(v) +
                                     "' is not a multiple of the increment " + std::to_string(inc) +
                                     " above " + std::to_string(lo));
            }
        }
        ErrorSlot e;
        arv_gc_integer_set_value(self(), v, e.out());
        e.check();
        // A write can succeed and still leave another value in the camera, so it is compared.
        // Write-only features cannot be read back and skip this.
        if (verify && isReadable(accessModeOf(feature))) {
            const std::int64_t now = get(arv_gc_integer_get_value);
            if (now != v) {
                throw CameraSdkError("[" + featureName + "] Wrote " + std::to_string(v) +
                                     " but the camera holds " + std::to_string(now));
            }
        }
    }

private:
    ArvGcInteger* self() const { return ARV_GC_INTEGER(feature); }
    // Value, minimum, maximum and increment getters share one signature in Aravis, so a single
    // helper does the error handling for them.
    std::int64_t get(gint64 (*call)(ArvGcInteger*, GError**)) const
    {
        ErrorSlot e;
        const gint64 v = call(self(), e.out());
        e.check();
        return v;
    }
};

class AravisFloat final : public FloatNode, private FeatureRef
{
public:
    using FeatureRef::FeatureRef;
    const std::string& name() const override { return featureName; }
    AccessMode accessMode() const override { return accessModeOf(feature); }

    double value() const override
    {
        checkRead();
        return get(arv_gc_float_get_value);
    }
    double minimum() const override { return get(arv_gc_float_get_min); }
    double maximum() const override { return get(arv_gc_float_get_max); }

    void setValue(double v) override
    {
        checkWrite();
        // The device's range check (switched on at init) rejects values outside
        // [minimum, maximum] with its own message.
        ErrorSlot e;
        arv_gc_float_set_value(self(), v, e.out());
        e.check();
    }

private:
    ArvGcFloat* self() const { return ARV_GC_FLOAT(feature); }
    double get(double (*call)(ArvGcFloat*, GError**)) const
    {
        ErrorSlot e;
        const double v = call(self(), e.out());
        e.check();
        return v;
    }
};

class AravisBoolean final : public BooleanNode, private FeatureRef
{
public:
    using FeatureRef::FeatureRef;
    const std::string& name() const override { return featureName; }
    AccessMode accessMode() const override { return accessModeOf(feature); }

    bool value() const override
    {
        checkRead();
        ErrorSlot e;
        const gboolean v = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(feature), e.out());
        e.check();
        return v != FALSE;
    }

    void setValue(bool v) override
    {
        checkWrite();
        ErrorSlot e;
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(feature), v ? TRUE : FALSE, e.out());
        e.check();
    }
};

} // namespace

AravisNodeMap::AravisNodeMap(ArvDevice* arvDevice) : device(arvDevice)
{
    // The map holds its own reference, so the device outlives the caller's.
    g_object_ref(device);
}

AravisNodeMap::~AravisNodeMap()
{
    // Wrappers go first because they point at feature nodes they do not own, which may vanish with
    // the last device reference.
    nodes.clear();
    g_object_unref(device);
}

// Returns null for an unknown name or a feature type without a wrapper. The pointer belongs to the
// map and stays valid until the map is destroyed.
Node* AravisNodeMap::node(std::string_view name)
{
    if (auto found = nodes.find(name); found != nodes.end()) {
        return found->second.get();
    }
    // Aravis needs a null-terminated string, which a string_view does not promise.
    std::string key(name);
    std::unique_ptr<Node> made;
    if (ArvGcNode* gc = arv_device_get_feature(device, key.c_str()); gc != nullptr) {
        // Enumerations also offer Aravis's integer interface, so they are told apart
        // first.
        if (ARV_IS_GC_ENUMERATION(gc)) {
            made = std::make_unique<AravisEnumeration>(gc, key);
        } else if (ARV_IS_GC_BOOLEAN(gc)) {
            made = std::make_unique<AravisBoolean>(gc, key);
        } else if (ARV_IS_GC_INTEGER(gc)) {
            made = std::make_unique<AravisInteger>(gc, key);
        } else if (ARV_IS_GC_FLOAT(gc)) {
            made = std::make_unique<AravisFloat>(gc, key);
        }
    }
    // Taken before the move below, which leaves made empty.
    Node* result = made.get();
    // A null result is stored as well, so a name that failed once is not looked up again in this
    // map.
    nodes.emplace(std::move(key), std::move(made));
    return result;
}

} // namespace ocu::platform
