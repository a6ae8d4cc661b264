// SPDX-License-Identifier: GPL-3.0-or-later
// Window and FrameWindow over QWidget and QMainWindow.
#include "platform/ui/window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVariant>

namespace ocu::platform {

namespace {

// Joins the program's window objects to Qt widgets: private widget subclasses receive Qt's events
// and pass them to the virtual handlers of their window. A child window uses one widget for both
// its whole and its client area; a frame window has a main window with a separate client widget
// inside. adopt() records both and stores the window's address under this property, which
// fromHandle() reads back. The widgets may die before the window object or after it, so the window
// tests its pointers for null and detaches the widgets in its destructor.
constexpr const char* kWindowProperty = "ocuWindow";

Qt::CursorShape toShape(Cursor c)
{
    switch (c) {
    case Cursor::Arrow:
        return Qt::ArrowCursor;
    case Cursor::Cross:
        return Qt::CrossCursor;
    case Cursor::Hand:
        return Qt::PointingHandCursor;
    case Cursor::SizeAll:
        return Qt::SizeAllCursor;
    case Cursor::SizeHorizontal:
        return Qt::SizeHorCursor;
    case Cursor::SizeVertical:
        return Qt::SizeVerCursor;
    case Cursor::Wait:
        return Qt::WaitCursor;
    }
    // Reached only by a value outside the enumerators.
    return Qt::ArrowCursor;
}

QIcon toIcon(const IconImage& large, const IconImage& small)
{
    QIcon icon;
    for (const IconImage* img : {&large, &small}) {
        if (img->size <= 0) {
            continue;
        }
        QImage q(img->size, img->size, QImage::Format_ARGB32);
        for (int y = 0; y < img->size; ++y) {
            for (int x = 0; x < img->size; ++x) {
                // Pixels are stored row by row, so argb must hold size * size entries. In a
                // 16-pixel image, x 3 and y 2 read entry 35.
                q.setPixel(x, y, img->argb[static_cast<std::size_t>(y * img->size + x)]);
            }
        }
        icon.addPixmap(QPixmap::fromImage(q));
    }
    return icon;
}

} // namespace

// The client area: forwards paint, mouse and size events to its Window.
class WindowEvents final : public QFrame
{
public:
    WindowEvents(Window& w, QWidget* parent) : QFrame(parent), owner(&w)
    {
        // Without tracking, Qt reports moves only while a button is held down.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    // Must be called before the window object goes away, because the widget can still receive
    // events while it is being deleted.
    void forget() { owner = nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // The base class draws the border first. The painter and canvas end with this call, so
        // onPaint() must not keep the canvas.
        QFrame::paintEvent(e);
        if (owner != nullptr) {
            QPainter p(this);
            Canvas c(p);
            owner->onPaint(c);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { mouse(*e, true); }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(*e, false); }
    // Qt sends this in place of the second press, so a left double click arrives as LeftDown,
    // LeftUp, LeftDoubleClick, LeftUp.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (owner != nullptr && e->button() == Qt::LeftButton) {
            owner->onMouse(toMouseEvent(*e, MouseAction::LeftDoubleClick));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (owner != nullptr) {
            owner->onMouse(toMouseEvent(*e, MouseAction::Move));
        }
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QFrame::resizeEvent(e);
        if (owner != nullptr) {
            // The contents rectangle leaves out the border, so these are the same figures as
            // clientWidth() and clientHeight().
            owner->onSize(contentsRect().width(), contentsRect().height());
        }
    }

private:
    void mouse(const QMouseEvent& e, bool press)
    {
        if (owner == nullptr) {
            return;
        }
        // Buttons other than left and right give no action and are dropped here.
        if (const auto action = buttonAction(e, press)) {
            owner->onMouse(toMouseEvent(e, *action));
        }
    }

    Window* owner;
};

// The top-level widget of a FrameWindow: close button, size limits.
class FrameEvents final : public QMainWindow
{
public:
    explicit FrameEvents(FrameWindow& w) : owner(&w) {}
    void forget() { owner = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // The window decides; it hides itself when it destroys.
        e->ignore();
        if (owner != nullptr) {
            owner->onClose();
        }
    }

private:
    FrameWindow* owner;
};

// Leaves the window without widgets until the derived constructor calls adopt().
Window::Window() = default;

Window::Window(Window& parent, int x, int y, int width, int height, bool bordered)
{
    auto* w = new WindowEvents(*this, parent.clientWidget());
    if (bordered) {
        w->setFrameShape(QFrame::Box);
        w->setLineWidth(1);
    }
    // Has to come before setClientGeometry(), which does nothing while no widget is recorded.
    adopt(w, w);
    setClientGeometry(x, y, width, height);
    // Events that arrive during this constructor do not yet reach a derived class's overrides.
    w->show();
}

Window::~Window()
{
    // The timer callbacks hold this object's address, so they are stopped before anything is taken
    // down.
    timers.stopAll();
    if (auto* events = dynamic_cast<WindowEvents*>(client.data())) {
        events->forget();
    }
    if (ownedTop) {
        ownedTop.reset();
    } else {
        // A parent widget may have deleted this one already; the pointer is then null and the
        // delete does nothing.
        delete whole.data();
    }
}

void Window::adopt(QWidget* wholeWidget, QWidget* clientArea)
{
    whole = wholeWidget;
    client = clientArea;
    whole->setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(this)));
    if (client != whole) {
        client->setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(this)));
    }
    // A widget with a parent is left to Qt's parent-child ownership; one without is owned by this
    // object.
    if (whole->parent() == nullptr) {
        ownedTop.reset(whole.data());
    }
}

// The handle must be null or point to a live QWidget. A widget that was never adopted has no such
// property and gives null.
Window* Window::fromHandle(WindowHandle handle)
{
    auto* w = static_cast<QWidget*>(handle);
    if (w == nullptr) {
        return nullptr;
    }
    return static_cast<Window*>(w->property(kWindowProperty).value<void*>());
}

WindowHandle Window::handle() const
{
    return whole.data();
}
QWidget* Window::widget() const
{
    return whole.data();
}
QWidget* Window::clientWidget() const
{
    return client.data();
}

void Window::setClientGeometry(int x, int y, int width, int height)
{
    // The frame, when there is one, lies outside the client area.
    if (whole.isNull()) {
        return;
    }
    const auto* frame = dynamic_cast<QFrame*>(client.data());
    // With a border 1 pixel wide, a client width of 100 makes the widget 102 wide. In a frame
    // window the client is a separate widget, so nothing is added and the size applies to the
    // whole main window.
    const int border = (frame != nullptr && client == whole) ? frame->frameWidth() : 0;
    whole->setGeometry(x, y, width + 2 * border, height + 2 * border);
}

int Window::clientWidth() const
{
    if (client.isNull()) {
        return 0;
    }
    const auto* frame = dynamic_cast<QFrame*>(client.data());
    return frame != nullptr ? frame->contentsRect().width() : client->width();
}

int Window::clientHeight() const
{
    if (client.isNull()) {
        return 0;
    }
    const auto* frame = dynamic_cast<QFrame*>(client.data());
    return frame != nullptr ? frame->contentsRect().height() : client->height();
}

void Window::setTimer(int id, int intervalMs)
{
    if (client.isNull()) {
        return;
    }
    // The client widget owns the timer, so no timer fires once that widget is gone. Setting an id
    // that already has a timer changes its interval.
    timers.start(client.data(), id, intervalMs, [this](int fired) { onTimer(fired); });
}

void Window::killTimer(int id)
{
    timers.kill(id);
}

bool Window::hasTimer(int id) const
{
    return timers.has(id);
}

void Window::captureMouse()
{
    if (!client.isNull()) {
        captured = true;
        client->grabMouse();
    }
}

void Window::releaseMouseCapture()
{
    // The flag limits the release to a grab made by captureMouse(); it is cleared even when the
    // widget is gone.
    if (captured && !client.isNull()) {
        client->releaseMouse();
    }
    captured = false;
}

void Window::setCursor(Cursor shape)
{
    if (!client.isNull()) {
        client->setCursor(QCursor(toShape(shape)));
    }
}

void Window::invalidate()
{
    if (!client.isNull()) {
        client->update();
    }
}

// Paints before returning, whereas invalidate() leaves it to the event loop, which can merge
// several requests. Calling this from onPaint() would recurse.
void Window::update()
{
    if (!client.isNull()) {
        client->repaint();
    }
}

// Calls the handler directly: no Qt event is made, and the coordinates and held buttons are taken
// as given.
void Window::sendMouse(const MouseEvent& event)
{
    onMouse(event);
}

void Window::sendCommand(int id, int code)
{
    onCommand(id, code);
}

FrameWindow::FrameWindow(const std::string& title, int x, int y, int width, int height)
{
    auto* top = new FrameEvents(*this);
    auto* area = new WindowEvents(*this, top);
    top->setCentralWidget(area);
    top->setWindowTitle(QString::fromStdString(title));
    adopt(top, area);
    // A negative x asks for centring, so a window cannot be placed left of zero through this
    // constructor.
    if (x >= 0) {
        top->move(x, y);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // No x of its own: centred across the screen's free area, and y still counts
        // (from the top of that area), rather than leaving both to the platform.
        const QRect free = screen->availableGeometry();
        // With a free area 1920 wide starting at 0, a width of 800 puts x at 560. A window wider
        // than the area starts at its left edge.
        top->move(free.x() + std::max(0, (free.width() - width) / 2), free.y() + y);
    }
    top->resize(width, height);
}

FrameWindow::~FrameWindow()
{
    if (auto* top = dynamic_cast<FrameEvents*>(widget())) {
        // The base destructor detaches only the client area, so the main window is detached here,
        // before a close event could reach a half-destroyed object.
        top->forget();
    }
    // The menu and status bar wrappers go before the widgets they refer to.
    bar.reset();
    status.reset();
}

QMainWindow* FrameWindow::mainWindow() const
{
    // The cast holds because the constructor adopted a QMainWindow. Callers use the result
    // untested, so the widget must still exist.
    return static_cast<QMainWindow*>(widget());
}

// The returned reference, and any kept from an earlier call, ends with the next setMenu(). Check
// marks and enable states set on the old menu are not carried over.
Menu& FrameWindow::setMenu(const MenuTemplate& menu)
{
    bar.reset();
    mainWindow()->menuBar()->clear();
    bar = std::make_unique<Menu>(menu, *mainWindow()->menuBar(),
                                 [this](int id) { onCommand(id, 0); });
    bar->setOpeningHook([this] { onMenuOpening(); });
    return *bar;
}

void FrameWindow::setAccelerators(const std::vector<AcceleratorEntry>& table)
{
    // Code 1 marks a command from an accelerator; the menu sends 0. Each call adds shortcuts and
    // leaves earlier ones in place.
    installAccelerators(*mainWindow(), table, [this](int id) { onCommand(id, 1); });
}

StatusBar& FrameWindow::createStatusBar()
{
    // QMainWindow creates its status bar on the first request. A second call replaces the wrapper,
    // which ends references to the old one.
    status = std::make_unique<StatusBar>(*mainWindow()->statusBar());
    return *status;
}

void FrameWindow::setSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    mainWindow()->setMinimumSize(minWidth, minHeight);
    mainWindow()->setMaximumSize(maxWidth, maxHeight);
}

void FrameWindow::setIcon(const IconImage& large, const IconImage& small)
{
    mainWindow()->setWindowIcon(toIcon(large, small));
}

void FrameWindow::show()
{
    mainWindow()->show();
}

void FrameWindow::destroy()
{
    if (destroyed) {
        return;
    }
    // Set before onDestroy(), so a nested destroy() from that handler returns at once and the
    // handler runs only once.
    destroyed = true;
    onDestroy();
    // The widget is hidden, not deleted; that is left to the destructor. onDestroy() must
    // therefore not delete this object.
    mainWindow()->hide();
}

} // namespace ocu::platform
