// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: a Window is a child window that paints, receives mouse messages and runs
// timers by id; a FrameWindow is a top-level window with a menu bar, accelerators and a
// status bar. GUI thread only.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/menu.h"
#include "platform/ui/qt_input.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/ui_types.h"
#include "resources/resource_types.h"

#include <map>
#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

class QMainWindow;

namespace ocu::platform {

class Window
{
public:
    // A visible child window of `parent` whose client area is `width` x `height` at
    // (x, y) of the parent's client area; `bordered` draws a one-pixel frame around it,
    // outside the client area.
    Window(Window& parent, int x, int y, int width, int height, bool bordered);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowHandle handle() const;
    QWidget* widget() const;       // the whole window
    QWidget* clientWidget() const; // the client area, where children and painting go

    // Moves and sizes the window's client area, in the parent's client coordinates.
    void setClientGeometry(int x, int y, int width, int height);
    int clientWidth() const;
    int clientHeight() const;

    // Timers by id: setting an id that runs restarts it with the new interval.
    void setTimer(int id, int intervalMs);
    void killTimer(int id);
    bool hasTimer(int id) const;

    // Sends the mouse messages to this window until released, wherever the mouse is.
    void captureMouse();
    void releaseMouseCapture();
    void setCursor(Cursor shape);

    // Asks for a repaint at the next opportunity.
    void invalidate();
    // Paints now.
    void update();

    // Delivers a mouse message to this window at once, as if the mouse had made it.
    void sendMouse(const MouseEvent& event);
    // Delivers a command at once.
    void sendCommand(int id, int code = 0);

    // The Window of a handle, or null.
    static Window* fromHandle(WindowHandle handle);

protected:
    // For FrameWindow, which builds its own widgets.
    Window();
    void adopt(QWidget* whole, QWidget* client);

    virtual void onPaint(Canvas&) {}
    virtual void onTimer(int) {}
    virtual void onMouse(const MouseEvent&) {}
    virtual void onSize(int, int) {}
    virtual void onCommand(int, int) {}

private:
    friend class WindowEvents;
    std::unique_ptr<QWidget> ownedTop; // top-level windows only
    // Owned by the Qt parent or by ownedTop; a parent destroyed first leaves them null.
    QPointer<QWidget> whole;
    QPointer<QWidget> client;
    IdTimers timers; // children of client
    bool captured = false;
};

// A top-level window. Closing it, or destroy(), runs onDestroy() once and hides it.
class FrameWindow : public Window
{
public:
    // x < 0 centres the window across the primary screen's free area, y counted from
    // that area's top. The size is the outer size as the window system knows it.
    FrameWindow(const std::string& title, int x, int y, int width, int height);
    ~FrameWindow() override;

    QMainWindow* mainWindow() const;

    // Builds the menu bar; commands arrive in onCommand(id, 0) and onMenuOpening() runs
    // before a popup opens.
    Menu& setMenu(const MenuTemplate& menu);
    Menu* menu() const { return bar.get(); }
    void setAccelerators(const std::vector<AcceleratorEntry>& table);
    StatusBar& createStatusBar();
    StatusBar* statusBar() const { return status.get(); }

    // The window cannot be sized outside these limits (outer size).
    void setSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
    void setIcon(const IconImage& large, const IconImage& small);
    void show();

    // Destroys the window: onDestroy() runs once, whatever asks first.
    void destroy();
    bool isDestroyed() const { return destroyed; }

protected:
    virtual void onMenuOpening() {}
    virtual void onDestroy() {}
    // The close button; by default destroys the window.
    virtual void onClose() { destroy(); }

private:
    friend class FrameEvents;
    std::unique_ptr<Menu> bar;
    std::unique_ptr<StatusBar> status;
    bool destroyed = false;
};

} // namespace ocu::platform
