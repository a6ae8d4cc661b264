// SPDX-License-Identifier: GPL-3.0-or-later
// A build without Comedi: no calls, so no Comedi boards are listed.
#include "platform/aio/comedi_calls.h"

namespace ocu::platform {

std::unique_ptr<ComediCalls> makeComediCalls()
{
    return nullptr;
}

} // namespace ocu::platform
