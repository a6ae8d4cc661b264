// SPDX-License-Identifier: GPL-3.0-or-later
// The templates of the set-up dialogs: camera input region, camera parameters and DAC
// settings. Internal to the resources library; callers use findDialogTemplate().
#pragma once

#include "resources/resource_types.h"

#include <vector>

namespace ocu {

std::vector<DialogTemplate> setupDialogTemplates();

} // namespace ocu
