// SPDX-License-Identifier: GPL-3.0-or-later
// Look-up of the program's resources by id.
#pragma once

#include "resources/resource_ids.h"
#include "resources/resource_types.h"

#include <string>
#include <vector>

namespace ocu {

// The string resource `id`; empty when there is none.
std::string loadString(int id);

// The dialog template `id`; null when there is none. The templates live for the
// whole program.
const DialogTemplate* findDialogTemplate(int id);

// The menu `id`; null when there is none.
const MenuTemplate* findMenu(int id);

// The accelerator table `id`; empty when there is none.
std::vector<AcceleratorEntry> loadAccelerators(int id);

// The icon `id` drawn at `size` x `size` pixels; empty (size 0) for an unknown id or a
// size below 1.
IconImage loadIcon(int id, int size);

} // namespace ocu
