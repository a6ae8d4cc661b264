// SPDX-License-Identifier: GPL-3.0-or-later
// The live settings: the groups the capture thread copies for every frame and the GUI
// changes while capture runs, with the one core lock that guards them.
#pragma once

#include "settings/settings_groups.h"

#include <mutex>
#include <utility>

namespace ocu {

// The groups that are read and written under stateMutex.
struct LiveGroups
{
    ImgProc_Parameter imgProc; // with the live transforms pc, pr, rc
    Calibration_Parameter calibration;
    Output_Parameter output;
};

// The one home of the live groups. Readers take a whole group (a plain copy, made under
// the lock); writers change the groups in one update call, which holds the lock for the
// change only. No group holds heap memory, so no copy allocates.
class LiveSettings
{
public:
    LiveSettings() = default;
    LiveSettings(const LiveSettings&) = delete;
    LiveSettings& operator=(const LiveSettings&) = delete;

    ImgProc_Parameter imgProc() const;
    Calibration_Parameter calibration() const;
    Output_Parameter output() const;
    LiveGroups all() const;

    // Capture thread: the two groups a frame is processed with, copied into the frame's
    // own (already allocated) records in one hold of the lock.
    void copyForFrame(ImgProc_Parameter& imgProcCopy, Output_Parameter& outputCopy) const;

    // Runs change(LiveGroups&) under the lock and returns what it returns. The change
    // must be a plain edit: it may not take stateMutex, wait or show anything.
    template <class Change> decltype(auto) update(Change&& change)
    {
        std::lock_guard lock(stateMutex);
        return std::forward<Change>(change)(groups);
    }

    // The one core lock. Besides the groups it guards what must change together with
    // them: the published sequence (lastSequence) and the pause protocol of the
    // application state, which waits on it with a condition variable.
    mutable std::mutex stateMutex;

private:
    LiveGroups groups;
};

} // namespace ocu
