// SPDX-License-Identifier: GPL-3.0-or-later
// A menu bar built from a menu resource, addressed by command id, and accelerator tables.
// GUI thread only.
#pragma once

#include "resources/resource_types.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenuBar;
class QWidget;

namespace ocu::platform {

class Menu
{
public:
    // Fills `bar` (which outlives the menu) from `menu`. Choosing an enabled item calls
    // `onCommand` with its id.
    Menu(const MenuTemplate& menu, QMenuBar& bar, std::function<void(int)> onCommand);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Each returns false when no item has the id.
    bool setChecked(int id, bool on);
    bool setEnabled(int id, bool on);
    bool setText(int id, const std::string& utf8);

    bool isChecked(int id) const;
    bool isEnabled(int id) const;
    std::string text(int id) const;

    // Runs before any popup of the bar opens, so check marks and enable states can be
    // brought up to date. Also run by open().
    void setOpeningHook(std::function<void()> hook);

    // As the operator opening the menu bar and choosing item `id`: the opening hook
    // runs, then the command is sent when the item exists and is enabled. Returns
    // whether the command was sent.
    bool choose(int id);

    // Runs the opening hook, as when the bar is about to open.
    void open();

    QAction* action(int id) const;

private:
    void build(QWidget& parentMenu, const std::vector<MenuItemTemplate>& items, bool top);

    std::function<void(int)> command;
    std::function<void()> opening;
    std::map<int, QAction*> actions;
};

// Makes the entries of an accelerator table send their commands while `window` (or one
// of its children) is the active window. The shortcuts belong to `window`.
void installAccelerators(QWidget& window, const std::vector<AcceleratorEntry>& table,
                         std::function<void(int)> onCommand);

} // namespace ocu::platform
