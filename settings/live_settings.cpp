// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/live_settings.h"

namespace ocu {

ImgProc_Parameter LiveSettings::imgProc() const
{
    // The return value is copied before the lock is released, so a concurrent update() cannot
    // leave it half changed.
    std::lock_guard lock(stateMutex);
    return groups.imgProc;
}

Calibration_Parameter LiveSettings::calibration() const
{
    std::lock_guard lock(stateMutex);
    return groups.calibration;
}

Output_Parameter LiveSettings::output() const
{
    std::lock_guard lock(stateMutex);
    return groups.output;
}

LiveGroups LiveSettings::all() const
{
    // One hold covers all three groups; calling the single getters in turn could mix states from
    // before and after an update.
    std::lock_guard lock(stateMutex);
    return groups;
}

void LiveSettings::copyForFrame(ImgProc_Parameter& imgProcCopy, Output_Parameter& outputCopy) const
{
    std::lock_guard lock(stateMutex);
    imgProcCopy = groups.imgProc;
    outputCopy = groups.output;
}

} // namespace ocu
