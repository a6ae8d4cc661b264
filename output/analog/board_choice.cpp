// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/analog/board_choice.h"

namespace ocu {

// Settles which listed board the parameters name, writing a fallback or a pick into them before
// openBoard runs, so the new name and model stay even if opening fails.
int chooseStartupBoard(const DacOutput& dac, Dac_Parameter& parameters)
{
    if (dac.boardCount() == 0) {
        return -1;
    }
    const int position = dac.findBoard(parameters.name + L" " + parameters.model);
    if (position >= 0) {
        return position;
    }
    parameters.name = dac.boards().front().name;
    parameters.model = dac.boards().front().device;
    return 0;
}

bool pickBoard(DacOutput& dac, Dac_Parameter& parameters, int position)
{
    // A bad position must stop here: openBoard would first close the board in use.
    if (position < 0 || position >= dac.boardCount()) {
        return false;
    }
    const DacBoardEntry& entry = dac.boards()[static_cast<std::size_t>(position)];
    parameters.name = entry.name;
    parameters.model = entry.device;
    return dac.openBoard(position);
}

bool openStartupBoard(DacOutput& dac, Dac_Parameter& parameters)
{
    const int position = chooseStartupBoard(dac, parameters);
    // For an empty list, -1 skips openBoard and its error box.
    return position >= 0 && dac.openBoard(position);
}

} // namespace ocu
