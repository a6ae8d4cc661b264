// SPDX-License-Identifier: GPL-3.0-or-later
// Menus over QMenuBar and QAction; accelerators over QShortcut.
#include "platform/ui/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QString>

namespace ocu::platform {

// Builds Qt popups and actions from a menu template once, at construction, and afterwards reaches
// the items through a map from command id to action. A click and choose() both end in the same
// triggered handler, which passes the id to the program's callback. The opening hook runs before a
// bar popup shows and before choose() tests an item, so the states it sets count for both.
// Accelerators bypass the map: a shortcut calls its own callback, whatever the enable state of a
// menu item.
Menu::Menu(const MenuTemplate& menu, QMenuBar& bar, std::function<void(int)> onCommand)
    : command(std::move(onCommand))
{
    build(bar, menu.popups, true);
}

Menu::~Menu() = default;

void Menu::build(QWidget& parentMenu, const std::vector<MenuItemTemplate>& items, bool top)
{
    for (const MenuItemTemplate& item : items) {
        const QString text = QString::fromStdString(item.text);
        // Children are tested before the id, so a popup with id 0 does not become a separator. A
        // popup's own id is not entered in the map, so action() finds leaf items only.
        if (!item.children.empty()) {
            auto* popup = new QMenu(text, &parentMenu);
            if (top) {
                // The bar's one opening notice, whichever popup is opened.
                QObject::connect(popup, &QMenu::aboutToShow, popup, [this] {
                    if (opening) {
                        opening();
                    }
                });
            }
            parentMenu.addAction(popup->menuAction());
            // Submenus pass false: opening one from an open popup must not run the hook again.
            build(*popup, item.children, false);
        } else if (item.id == 0) {
            auto* sep = new QAction(&parentMenu);
            sep->setSeparator(true);
            parentMenu.addAction(sep);
        } else {
            auto* action = new QAction(text, &parentMenu);
            const int id = item.id;
            QObject::connect(action, &QAction::triggered, action, [this, action, id] {
                // A check mark is the program's to set: undo Qt's own toggle.
                if (action->isCheckable()) {
                    // Qt has flipped the mark before triggered arrives. A checked item reads
                    // unchecked here and is flipped back before command() runs, so the callback
                    // sees the state the program last set.
                    QSignalBlocker block(action);
                    action->setChecked(!action->isChecked());
                }
                if (command) {
                    command(id);
                }
            });
            parentMenu.addAction(action);
            // If two items share an id, both send it, but the setters and queries reach only the
            // one built last.
            actions[id] = action;
        }
    }
}

QAction* Menu::action(int id) const
{
    auto it = actions.find(id);
    return it == actions.end() ? nullptr : it->second;
}

bool Menu::setChecked(int id, bool on)
{
    QAction* a = action(id);
    if (a == nullptr) {
        return false;
    }
    QSignalBlocker block(a);
    // Clearing the mark also makes the item uncheckable, so Qt does not toggle it when it is
    // chosen.
    a->setCheckable(on);
    a->setChecked(on);
    return true;
}

bool Menu::setEnabled(int id, bool on)
{
    QAction* a = action(id);
    if (a == nullptr) {
        return false;
    }
    a->setEnabled(on);
    return true;
}

bool Menu::setText(int id, const std::string& utf8)
{
    QAction* a = action(id);
    if (a == nullptr) {
        return false;
    }
    a->setText(QString::fromStdString(utf8));
    return true;
}

bool Menu::isChecked(int id) const
{
    QAction* a = action(id);
    return a != nullptr && a->isCheckable() && a->isChecked();
}

bool Menu::isEnabled(int id) const
{
    QAction* a = action(id);
    return a != nullptr && a->isEnabled();
}

std::string Menu::text(int id) const
{
    QAction* a = action(id);
    return a == nullptr ? std::string() : a->text().toStdString();
}

void Menu::setOpeningHook(std::function<void()> hook)
{
    opening = std::move(hook);
}

void Menu::open()
{
    if (opening) {
        opening();
    }
}

bool Menu::choose(int id)
{
    open();
    QAction* a = action(id);
    if (a == nullptr || !a->isEnabled()) {
        return false;
    }
    a->trigger();
    return true;
}

namespace {

QKeySequence keySequence(const AcceleratorEntry& entry)
{
    int key = entry.key;
    if (entry.kind == AcceleratorKey::VirtualKey) {
        switch (entry.key) {
        case virtual_key::Escape:
            key = Qt::Key_Escape;
            break;
        case virtual_key::Space:
            key = Qt::Key_Space;
            break;
        default:
            break;
        }
    }
    // Character keys: Qt's key codes for printable ASCII are the characters themselves.
    Qt::KeyboardModifiers mods;
    if (entry.alt) {
        mods |= Qt::AltModifier;
    }
    if (entry.control) {
        mods |= Qt::ControlModifier;
    }
    if (entry.shift) {
        mods |= Qt::ShiftModifier;
    }
    // Control with the character S gives key 0x53 plus ControlModifier, which is Ctrl+S.
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

} // namespace

// The callback is copied into each shortcut and called without a test, so it must not be empty.
// Two shortcuts with the same keys make Qt signal an ambiguity instead of activated, so a
// combination must occur only once in the window.
void installAccelerators(QWidget& window, const std::vector<AcceleratorEntry>& table,
                         std::function<void(int)> onCommand)
{
    for (const AcceleratorEntry& entry : table) {
        auto* shortcut = new QShortcut(keySequence(entry), &window);
        shortcut->setContext(Qt::WindowShortcut);
        const int id = entry.command;
        QObject::connect(shortcut, &QShortcut::activated, shortcut,
                         [onCommand, id] { onCommand(id); });
    }
}

} // namespace ocu::platform
