// SPDX-License-Identifier: GPL-3.0-or-later
// Modal dialogs built from dialog templates, dialog-unit conversion, and the control
// operations dialogs use (by control handle). GUI thread only.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/ui_types.h"
#include "resources/resource_types.h"

#include <functional>
#include <memory>
#include <string>

class QDialog;
class QFont;
class QWidget;

namespace ocu::platform {

// The dialog font's base units: average character width and character height, pixels.
struct BaseUnits
{
    int x = 0;
    int y = 0;
};

struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Base units of a font: the width of the 52 letters A-Z a-z halved and rounded the way
// the original dialog manager does ((extent / 26 + 1) / 2), and the font's height.
BaseUnits dialogBaseUnits(const QFont& font);

// a * b / c rounded half away from zero, as dialog-unit conversion rounds; 0 for c == 0.
int mulDivRound(int a, int b, int c);

// Dialog units to pixels: x units are base.x / 4 pixels, y units base.y / 8 pixels.
PixelRect dialogUnitsToPixels(const DialogUnitRect& rect, BaseUnits base);

// The font a dialog template asks for, as the platform provides it.
QFont dialogFont(const DialogTemplate& dialog);

// A modal dialog. The controls exist from construction on; run() calls onInit() and
// then shows the dialog until end() is called.
class Dialog
{
public:
    // `owner` may be null (no owner window).
    Dialog(const DialogTemplate& dialog, WindowHandle owner);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Shows the dialog modally; returns the code given to end().
    int run();
    // Ends the dialog with `code`; run() returns it.
    void end(int code);

    WindowHandle handle() const;
    QDialog* widget() const;
    // The control with id `id`, or null.
    WindowHandle item(int id) const;
    BaseUnits baseUnits() const { return units; }

    // Timers by id, as for windows.
    void setTimer(int id, int intervalMs);
    void killTimer(int id);

protected:
    virtual void onInit() {}
    // A control's command: `code` is one of the notify codes. By default IDOK ends the
    // dialog with IDOK and IDCANCEL (also Escape and the close button) with IDCANCEL.
    virtual void onCommand(int id, int code);
    // The operator moved a track bar to `position`.
    virtual void onTrackbar(int, int) {}
    // The operator pressed an up-down arrow: its new position and the step taken.
    virtual void onUpDown(int, int, int) {}
    virtual void onTimer(int) {}
    // Mouse messages over the dialog's client area (pictures and labels let them through).
    virtual void onMouse(const MouseEvent&) {}

private:
    friend class DialogEvents;
    class Impl;
    std::unique_ptr<Impl> impl;
    BaseUnits units;
};

// The control `id` of the dialog or window `owner`, or null.
WindowHandle dialogItem(WindowHandle owner, int id);
// The id of a control, or -1.
int controlId(WindowHandle control);
// The control's rectangle in the owner's client coordinates.
PixelRect controlRect(WindowHandle owner, WindowHandle control);
bool moveControl(WindowHandle control, int x, int y, int width, int height);
bool enableControl(WindowHandle control, bool enabled);

// A multi-line edit takes and gives its lines separated by "\r\n".
bool setControlText(WindowHandle control, const std::string& utf8);
std::string controlText(WindowHandle control);

// Check boxes and radio buttons.
bool setButtonCheck(WindowHandle control, bool on);
bool isButtonChecked(WindowHandle control);

// Track bars.
bool setTrackbarRange(WindowHandle control, int minimum, int maximum);
bool setTrackbarPosition(WindowHandle control, int position);
bool setTrackbarTicks(WindowHandle control, int frequency);
bool setTrackbarPageSize(WindowHandle control, int pageSize);
int trackbarPos(WindowHandle control); // 0 for a control that is no track bar

// Up-down controls.
bool setUpDownRange(WindowHandle control, int minimum, int maximum);
bool setUpDownPosition(WindowHandle control, int position);
int upDownPosition(WindowHandle control);

// Combo boxes: index of the new item, or -1.
int addComboString(WindowHandle control, const std::string& utf8);
bool resetCombo(WindowHandle control);
bool setComboIndex(WindowHandle control, int index); // -1 clears the selection
// Index of the first item that begins with `prefix` (case-insensitive), or -1.
int findComboPrefix(WindowHandle control, const std::string& prefix);
int comboIndex(WindowHandle control); // -1 when nothing is selected
int comboCount(WindowHandle control);
std::string comboItemText(WindowHandle control, int index);

// List boxes.
int addListString(WindowHandle control, const std::string& utf8);
bool resetList(WindowHandle control);
bool setListIndex(WindowHandle control, int index);
int listIndex(WindowHandle control);

// Keyboard focus. The control of `owner` (a dialog) that has the focus, or null.
WindowHandle focusedControl(WindowHandle owner);
bool setControlFocus(WindowHandle control);   // false for a disabled control
bool selectControlText(WindowHandle control); // edits: selects the whole text
// Moves the focus of `owner` to the next control in tab order, as Tab does; the control
// that got it, or null.
WindowHandle focusNextControl(WindowHandle owner);

// The default beep. Tests replace the sound by a handler (null restores it); the
// previous handler is returned.
void beep();
std::function<void()> setBeepHandler(std::function<void()> handler);

// Picture controls show a surface (not owned; null shows nothing). Returns the surface
// shown before.
const Surface* setPictureSurface(WindowHandle control, const Surface* surface);
const Surface* pictureSurface(WindowHandle control);
// Repaints a control at the next opportunity (after drawing into its surface).
bool invalidateControl(WindowHandle control);

} // namespace ocu::platform
