// SPDX-License-Identifier: GPL-3.0-or-later
// The device node map of a GenICam camera over Aravis's feature nodes, and the GError
// to CameraSdkError translation. Private to the Aravis backend.
#pragma once

#include "platform/camera_sdk/camera_sdk.h"

#include <arv.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ocu::platform {

// Receives one GError from an Aravis call; check() turns it into CameraSdkError with
// Aravis's message and frees it, so no error outlives the call site.
class ErrorSlot
{
public:
    ErrorSlot() = default;
    ~ErrorSlot();
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;

    GError** out() { return &error; }
    bool failed() const { return error != nullptr; }
    void clear();
    void check(); // throws CameraSdkError when the call failed

private:
    GError* error = nullptr;
};

// Access mode of a feature node (or an enumeration entry): implemented and available
// first, then the node's own access mode, which pIsLocked turns from read-write into
// read-only. The device-level access-mode call of Aravis 0.8.26 returns a boolean, so
// the feature node is always asked directly.
AccessMode accessModeOf(ArvGcFeatureNode* feature);

// The device features by name: enumeration, integer, float and boolean nodes; string,
// command and category nodes give null, as unknown names do. Wrappers are made on first
// use and kept; the feature nodes belong to the device's GenICam document, which lives
// as long as the device, and so must this map. Control thread only.
class AravisNodeMap final : public NodeMap
{
public:
    explicit AravisNodeMap(ArvDevice* arvDevice);
    ~AravisNodeMap() override;
    Node* node(std::string_view name) override;

private:
    ArvDevice* device;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> nodes;
};

} // namespace ocu::platform
