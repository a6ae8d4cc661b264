// SPDX-License-Identifier: GPL-3.0-or-later
// Plain types of the user-interface layer: colours, notification codes, mouse messages.
#pragma once

#include "platform/kernel/message_box.h"

#include <cstdint>

namespace ocu::platform {

// A colour as the drawing calls take it: 0x00BBGGRR.
using Colour = std::uint32_t;

constexpr Colour rgb(int r, int g, int b)
{
    return static_cast<Colour>(r & 0xFF) | (static_cast<Colour>(g & 0xFF) << 8) |
           (static_cast<Colour>(b & 0xFF) << 16);
}
constexpr int redOf(Colour c)
{
    return static_cast<int>(c & 0xFF);
}
constexpr int greenOf(Colour c)
{
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(Colour c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}

// Notification codes delivered with a control's command. Only the operator's actions
// notify; a program that changes a control itself is not told.
namespace notify {
constexpr int ButtonClicked = 0;
constexpr int ListSelectionChange = 1;
constexpr int ComboSelectionChange = 1;
constexpr int ListDoubleClick = 2;
constexpr int EditKillFocus = 0x0200;
constexpr int EditChange = 0x0300;
} // namespace notify

enum class MouseAction {
    Move,
    LeftDown,
    LeftUp,
    LeftDoubleClick,
    RightDown,
    RightUp,
};

// A mouse message in the receiving window's client coordinates.
struct MouseEvent
{
    MouseAction action = MouseAction::Move;
    int x = 0;
    int y = 0;
    bool leftHeld = false; // after the action
    bool rightHeld = false;
    bool shift = false;
    bool control = false;
};

enum class Cursor {
    Arrow,
    Cross,
    Hand,
    SizeAll,
    SizeHorizontal,
    SizeVertical,
    Wait,
};

} // namespace ocu::platform
