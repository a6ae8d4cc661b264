// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of the analog output board at start-up and when the operator picks one;
// shared by the headless runner and the DAC Settings dialog.
#pragma once

#include "output/analog/dac_output.h"

namespace ocu {

// The board to use at start-up: the one whose label is Dac_Parameter's `name`, one space
// and `model`; when no label matches, the first board, whose name and model text are then
// copied into `name` and `model`. Returns the position, or -1 when the list is empty
// (nothing is changed then). GUI thread, before the capture thread starts.
int chooseStartupBoard(const DacOutput& dac, Dac_Parameter& parameters);

// The operator picked the board at `position`: its name and model text go into
// `parameters`, then it is opened (a failure shows the board error, see openBoard).
bool pickBoard(DacOutput& dac, Dac_Parameter& parameters, int position);

// Start-up without the dialog: chooses the board as above and opens it. Returns false when
// there is no board or it cannot be opened; the program then runs without analog output.
bool openStartupBoard(DacOutput& dac, Dac_Parameter& parameters);

} // namespace ocu
