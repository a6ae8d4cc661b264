// SPDX-License-Identifier: GPL-3.0-or-later
// The resource records the user interface is built from: dialog templates, menus,
// accelerator tables and icons, kept as plain C++ data so that no tool compiles them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ocu {

// Control kinds a dialog template can hold.
enum class ControlKind {
    PushButton,
    DefPushButton, // the button that Enter presses
    CheckBox,
    RadioButton,
    GroupBox,
    Label, // static text
    Edit,
    ComboBox, // drop-down list, no free text
    ListBox,
    Trackbar,
    UpDown,  // two arrows; with controlAutoBuddy it drives the control before it
    Picture, // a static control that shows a bitmap
    Icon,    // a static control that shows an icon resource (caption holds its id)
};

// Control style flags (bit mask).
namespace control_style {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t ReadOnly = 1u << 0;  // Edit
constexpr std::uint32_t Vertical = 1u << 1;  // Trackbar, UpDown
constexpr std::uint32_t AutoBuddy = 1u << 2; // UpDown: sets the previous control's text
constexpr std::uint32_t Disabled = 1u << 3;
constexpr std::uint32_t FixedPitch = 1u << 4; // this control uses a fixed-pitch font
constexpr std::uint32_t Centre = 1u << 5;     // Label: centred text
constexpr std::uint32_t Multiline = 1u << 6;  // Edit: several lines, "\r\n" between them
// Starts a group: radio buttons after one with this style belong to its group until the
// next control with this style, even across other kinds of control between them.
constexpr std::uint32_t Group = 1u << 7;
} // namespace control_style

// A rectangle in dialog units: x units are a quarter of the dialog font's average
// character width, y units an eighth of its height.
struct DialogUnitRect
{
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct ControlTemplate
{
    int id = -1; // -1: a control nobody addresses (labels, frames)
    ControlKind kind = ControlKind::Label;
    std::string caption; // UTF-8
    DialogUnitRect rect;
    std::uint32_t style = control_style::None;
};

struct DialogTemplate
{
    int id = 0;
    std::string caption;
    int cx = 0; // client size in dialog units
    int cy = 0;
    std::string fontName = "MS Shell Dlg"; // replaced by the platform's dialog font
    int fontPointSize = 8;
    bool fixedPitchFont = false;
    std::vector<ControlTemplate> controls; // in tab order
};

// One menu entry: a command (id > 0), a separator (id 0, empty text) or a popup
// (children not empty).
struct MenuItemTemplate
{
    std::string text; // '&' marks the mnemonic
    int id = 0;
    std::vector<MenuItemTemplate> children;
};

struct MenuTemplate
{
    int id = 0;
    std::vector<MenuItemTemplate> popups;
};

enum class AcceleratorKey {
    Character,  // `key` is a character code, as typed
    VirtualKey, // `key` is one of the virtual_key codes
};

namespace virtual_key {
constexpr int Escape = 0x1B;
constexpr int Space = 0x20;
} // namespace virtual_key

struct AcceleratorEntry
{
    AcceleratorKey kind = AcceleratorKey::VirtualKey;
    int key = 0;
    bool alt = false;
    bool control = false;
    bool shift = false;
    int command = 0;
};

// A square colour icon, 0xAARRGGBB pixels row by row from the top.
struct IconImage
{
    int size = 0;
    std::vector<std::uint32_t> argb;
};

} // namespace ocu
