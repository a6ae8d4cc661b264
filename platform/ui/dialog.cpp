// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs from templates over QDialog, and the control operations.
#include "platform/ui/dialog.h"

#include "platform/ui/qt_input.h"
#include "resources/resource_ids.h"
#include "resources/resources.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

namespace ocu::platform {

namespace {

// Builds modal dialogs from templates and operates their controls through plain handles. The
// Dialog constructor creates a DialogEvents widget and has makeControl add each control, tagged
// with its template id under this property. Control signals, mouse events and timers go to
// DialogEvents, which passes them to the Dialog's handlers as long as it has an owner. run calls
// onInit, then the modal loop, until end records a result. The free functions below cast a handle
// to the widget type they need and report a mismatch through their return value. All of it belongs
// on the GUI thread, as Qt widgets do.
constexpr const char* kIdProperty = "ocuControlId";

// The cast from a void pointer checks nothing, so a handle must have been made from a QWidget or a
// class derived from it. A control class that put another base before QWidget would break this,
// because its address would differ from that of its QWidget part.
QWidget* asWidget(WindowHandle h)
{
    return static_cast<QWidget*>(h);
}

} // namespace

// A multi-line edit box of a dialog. Enter is the dialog's (its default button), not a
// new line: dialog text boxes take no typed line breaks.
class DialogTextEdit final : public QPlainTextEdit
{
public:
    DialogTextEdit(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // An ignored key event travels on to the parent widget, the dialog, where QDialog
            // presses the default button.
            e->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

// A picture control: shows a borrowed Surface, or a fixed pixmap for icons. Mouse
// messages pass through to the dialog, as over a static control.
class PictureWidget final : public QFrame
{
public:
    // Without tracking, moves would arrive only while a mouse button is held. A QFrame leaves
    // mouse events unhandled, so they go on to the dialog, which has tracking on as well.
    explicit PictureWidget(QWidget* parent) : QFrame(parent) { setMouseTracking(true); }
    // Borrowed, and read again at each repaint: the caller must keep the surface alive until
    // setPictureSurface has replaced it or the control is gone. While it is set, it hides the
    // pixmap.
    const Surface* surface = nullptr;
    QPixmap pixmap;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QFrame::paintEvent(e);
        QPainter p(this);
        if (surface != nullptr) {
            p.drawImage(QPoint(0, 0), surface->image());
        } else if (!pixmap.isNull()) {
            p.drawPixmap(QPoint(0, 0), pixmap);
        }
    }
};

// Two arrow buttons over an integer position within a range.
class UpDownWidget final : public QWidget
{
public:
    UpDownWidget(QWidget* parent, std::function<void(int, int)> changed)
        : QWidget(parent), notify(std::move(changed))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        up = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down = new QToolButton(this);
        down->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {up, down}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            // Holding an arrow down repeats the clicked signal, and each repeat makes one step.
            b->setAutoRepeat(true);
            layout->addWidget(b);
        }
        connect(up, &QToolButton::clicked, this, [this] { step(+1); });
        connect(down, &QToolButton::clicked, this, [this] { step(-1); });
    }

    // Moves the position by delta within the range and reports only a real change. The range ends
    // may come in either order, so they are sorted first, as std::clamp needs low before high.
    // With a range of 0 to 10 and position 10, step(+1) clamps 11 back to 10 and returns without a
    // notification.
    void step(int delta)
    {
        const int next =
            std::clamp(position + delta, std::min(minimum, maximum), std::max(minimum, maximum));
        if (next == position) {
            return;
        }
        // The position and the buddy's text are updated before the callback runs, so a handler
        // that reads either one finds the new value.
        position = next;
        showInBuddy();
        if (notify) {
            notify(position, delta);
        }
    }

    // Only a line edit shows the number; another kind of buddy is left alone. setText does not
    // emit textEdited, the signal makeControl listens to, so the dialog gets no EditChange for
    // this.
    void showInBuddy()
    {
        if (buddy != nullptr) {
            if (auto* edit = qobject_cast<QLineEdit*>(buddy)) {
                edit->setText(QString::number(position));
            }
        }
    }

    int minimum = 0;
    int maximum = 100;
    int position = 0;
    // A QPointer turns null by itself when the buddy is destroyed before this control.
    QPointer<QWidget> buddy;
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;

private:
    std::function<void(int, int)> notify;
};

// The dialog widget: turns Escape and the close button into IDCANCEL and forwards the
// mouse.
class DialogEvents final : public QDialog
{
public:
    DialogEvents(Dialog& d, QWidget* parent) : QDialog(parent), owner(&d)
    {
        setMouseTracking(true);
    }
    void forget() { owner = nullptr; }
    // Qt calls this for Escape and for closing the window. With an owner, the dialog does not
    // close here: the handler decides, and an onCommand that does not call end for IDCANCEL keeps
    // it open. The plain QDialog behaviour remains only for a widget that has lost its owner.
    void reject() override
    {
        if (owner != nullptr) {
            owner->onCommand(res::IDCANCEL, notify::ButtonClicked);
        } else {
            QDialog::reject();
        }
    }
    void forwardCommand(int id, int code)
    {
        if (owner != nullptr) {
            owner->onCommand(id, code);
        }
    }
    void forwardTrackbar(int id, int position)
    {
        if (owner != nullptr) {
            owner->onTrackbar(id, position);
        }
    }
    void forwardUpDown(int id, int position, int delta)
    {
        if (owner != nullptr) {
            owner->onUpDown(id, position, delta);
        }
    }
    void forwardTimer(int id)
    {
        if (owner != nullptr) {
            owner->onTimer(id);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::FocusOut && owner != nullptr) {
            // makeControl installs this filter on edit controls only, so the watched object is a
            // widget. A negative id means the widget carries no usable tag, and the event then
            // takes its normal way.
            const int id = controlId(static_cast<QWidget*>(watched));
            if (id >= 0) {
                // The control takes its focus loss first (a line edit drops its
                // selection there), so that what the dialog does about it, such as
                // giving the focus back with the text selected, stays.
                watched->event(e);
                owner->onCommand(id, notify::EditKillFocus);
                // The control has already handled the event above; returning true stops Qt from
                // delivering it a second time.
                return true;
            }
        }
        return QDialog::eventFilter(watched, e);
    }
    void mousePressEvent(QMouseEvent* e) override { mouse(*e, true); }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(*e, false); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (owner != nullptr) {
            owner->onMouse(toMouseEvent(*e, MouseAction::Move));
        }
    }
    // Qt sends this event in place of the second press of a double click, so that press does not
    // reach mousePressEvent. For a left double click the handler therefore sees press, release,
    // double click, release.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (owner != nullptr && e->button() == Qt::LeftButton) {
            owner->onMouse(toMouseEvent(*e, MouseAction::LeftDoubleClick));
        }
    }

private:
    void mouse(const QMouseEvent& e, bool press)
    {
        if (owner == nullptr) {
            return;
        }
        if (const auto action = buttonAction(e, press)) {
            owner->onMouse(toMouseEvent(e, *action));
        }
    }

    // Not owned; null once forget has been called, which is why each forwarding function tests it.
    Dialog* owner;
};

class Dialog::Impl
{
public:
    std::unique_ptr<DialogEvents> widget;
    // Declared after the widget and so destroyed before it, while the parent of the timers still
    // exists.
    IdTimers timers; // children of widget
    // Cleared by run and set by end. It tells run whether endCode holds a result, since 0 alone
    // could be a real one.
    bool ended = false;
    int endCode = 0;
};

// Returns a * b / c rounded to the nearest integer, with halves away from zero, and 0 when c is 0.
// The product is formed in 64 bits so that it cannot overflow int. Rounding works on magnitudes
// because integer division truncates toward zero: 5 * 6 / 4 becomes (30 + 2) / 4 = 8, and -5 * 6 /
// 4 becomes -8.
int mulDivRound(int a, int b, int c)
{
    if (c == 0) {
        return 0;
    }
    const long long p = static_cast<long long>(a) * b;
    const long long half = (c < 0 ? -c : c) / 2;
    const bool negative = (p < 0) != (c < 0);
    const long long magnitude = ((p < 0 ? -p : p) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// The horizontal unit is the average width of the 52 letters, rounded. Dividing by 26 gives twice
// the average, and (n + 1) / 2 halves it with rounding up: an extent of 338 gives 13, then 7. The
// vertical unit is the font's height.
BaseUnits dialogBaseUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    const int extent = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(extent / 26 + 1) / 2, fm.height()};
}

// A horizontal dialog unit is a quarter of base.x and a vertical one an eighth of base.y. With a
// base of 7 by 16, a control 50 wide and 14 high becomes 88 by 28 pixels, as 87.5 rounds up.
// Position and size are rounded separately.
PixelRect dialogUnitsToPixels(const DialogUnitRect& rect, BaseUnits base)
{
    return PixelRect{mulDivRound(rect.x, base.x, 4), mulDivRound(rect.y, base.y, 8),
                     mulDivRound(rect.cx, base.x, 4), mulDivRound(rect.cy, base.y, 8)};
}

QFont dialogFont(const DialogTemplate& dialog)
{
    QFont f = dialog.fixedPitchFont ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                    : QApplication::font();
    if (dialog.fixedPitchFont) {
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
    }
    // A size of 0 or less keeps the point size of the font chosen above.
    if (dialog.fontPointSize > 0) {
        f.setPointSize(dialog.fontPointSize);
    }
    return f;
}

// One control of a template, made with its notifications wired to the dialog's handlers.
// `previous` is the control made before it (an up-down's buddy); `radios` is the radio
// group a radio button joins, started here when there is none.
QWidget* makeControl(DialogEvents* dlg, const ControlTemplate& c, const PixelRect& r,
                     QWidget* previous, QButtonGroup*& radios)
{
    const QString caption = QString::fromStdString(c.caption);
    const int id = c.id;
    QWidget* made = nullptr;
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* b = new QPushButton(caption, dlg);
        // Qt makes push buttons in a dialog auto-default, so a focused one would take over Enter.
        // Turning this off leaves Enter to the button the template names as default.
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefPushButton);
        // The lambdas here capture dlg and id by value, since the template reference is not theirs
        // to keep after this function returns. Naming dlg as the context ends the connection when
        // the dialog widget goes.
        QObject::connect(b, &QPushButton::clicked, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ButtonClicked); });
        made = b;
        break;
    }
    case ControlKind::CheckBox: {
        auto* b = new QCheckBox(caption, dlg);
        // clicked reports a press by the user but not setChecked, so setting a check mark from the
        // program does not come back as a command.
        QObject::connect(b, &QCheckBox::clicked, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ButtonClicked); });
        made = b;
        break;
    }
    case ControlKind::RadioButton: {
        auto* b = new QRadioButton(caption, dlg);
        // A run of radio buttons forms one group, as a group style would.
        if (radios == nullptr) {
            // radios refers to the constructor's own variable, so the radio buttons made after
            // this one find the group and join it. A QButtonGroup is exclusive by default:
            // checking one button clears the others.
            radios = new QButtonGroup(dlg);
        }
        radios->addButton(b);
        QObject::connect(b, &QRadioButton::clicked, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ButtonClicked); });
        made = b;
        break;
    }
    case ControlKind::GroupBox:
        made = new QGroupBox(caption, dlg);
        break;
    case ControlKind::Label: {
        auto* l = new QLabel(caption, dlg);
        // A label's text wraps at word boundaries within its rectangle, so a long message
        // shows whole on the lines the template gives it instead of running off the edge.
        l->setWordWrap(true);
        if ((c.style & control_style::Centre) != 0) {
            l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        } else {
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        made = l;
        break;
    }
    case ControlKind::Edit: {
        if ((c.style & control_style::Multiline) != 0) {
            // Only leaving it is reported: QPlainTextEdit tells program changes and
            // typing apart by no signal.
            auto* e = new DialogTextEdit(caption, dlg);
            e->setReadOnly((c.style & control_style::ReadOnly) != 0);
            e->setLineWrapMode(QPlainTextEdit::NoWrap);
            // The dialog's eventFilter turns this control's focus loss into EditKillFocus.
            e->installEventFilter(dlg);
            made = e;
            break;
        }
        auto* e = new QLineEdit(caption, dlg);
        e->setReadOnly((c.style & control_style::ReadOnly) != 0);
        e->installEventFilter(dlg);
        // textEdited, unlike textChanged, is emitted for the user's edits only, so setControlText
        // and an up-down writing to its buddy cause no EditChange.
        QObject::connect(e, &QLineEdit::textEdited, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::EditChange); });
        made = e;
        break;
    }
    case ControlKind::ComboBox: {
        auto* b = new QComboBox(dlg);
        // activated is emitted only when the user picks an entry, including when the same entry is
        // picked again.
        QObject::connect(b, &QComboBox::activated, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ComboSelectionChange); });
        made = b;
        break;
    }
    case ControlKind::ListBox: {
        auto* l = new QListWidget(dlg);
        // This signal also follows changes made by the program, which is why the list functions
        // below block signals while they work.
        QObject::connect(l, &QListWidget::currentRowChanged, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ListSelectionChange); });
        QObject::connect(l, &QListWidget::itemDoubleClicked, dlg,
                         [dlg, id] { dlg->forwardCommand(id, notify::ListDoubleClick); });
        made = l;
        break;
    }
    case ControlKind::Trackbar: {
        auto* s = new QSlider(
            (c.style & control_style::Vertical) != 0 ? Qt::Vertical : Qt::Horizontal, dlg);
        s->setTickPosition(QSlider::TicksBelow);
        // valueChanged fires for setValue and setRange as well as for dragging, so the trackbar
        // setters block signals to keep program changes from reaching onTrackbar.
        QObject::connect(s, &QSlider::valueChanged, dlg,
                         [dlg, id](int value) { dlg->forwardTrackbar(id, value); });
        made = s;
        break;
    }
    case ControlKind::UpDown: {
        auto* u = new UpDownWidget(
            dlg, [dlg, id](int position, int delta) { dlg->forwardUpDown(id, position, delta); });
        // The buddy is simply the control made just before, so in the template an AutoBuddy
        // up-down must directly follow its edit box.
        if ((c.style & control_style::AutoBuddy) != 0) {
            u->buddy = previous;
        }
        made = u;
        break;
    }
    case ControlKind::Picture:
        made = new PictureWidget(dlg);
        break;
    case ControlKind::Icon: {
        auto* p = new PictureWidget(dlg);
        // An icon control's caption holds the icon's number as text. The shorter side of the
        // rectangle is requested because the icon is square.
        const IconImage icon = loadIcon(std::atoi(c.caption.c_str()), std::min(r.width, r.height));
        if (icon.size > 0) {
            QImage img(icon.size, icon.size, QImage::Format_ARGB32);
            for (int y = 0; y < icon.size; ++y) {
                for (int x = 0; x < icon.size; ++x) {
                    // The pixels lie row after row, size entries each: in a 32-pixel icon, x = 3
                    // and y = 2 is entry 2 * 32 + 3 = 67.
                    img.setPixel(x, y, icon.argb[static_cast<std::size_t>(y * icon.size + x)]);
                }
            }
            p->pixmap = QPixmap::fromImage(img);
        }
        made = p;
        break;
    }
    }
    return made;
}

Dialog::Dialog(const DialogTemplate& dialog, WindowHandle owner) : impl(std::make_unique<Impl>())
{
    // The owner may be a control inside a window; the dialog's parent is then the window that
    // holds it.
    QWidget* parent = owner != nullptr ? asWidget(owner)->window() : nullptr;
    impl->widget = std::make_unique<DialogEvents>(*this, parent);
    DialogEvents* dlg = impl->widget.get();
    dlg->setWindowTitle(QString::fromStdString(dialog.caption));
    dlg->setModal(true);
    const QFont font = dialogFont(dialog);
    dlg->setFont(font);
    // Computed from the dialog's font before any control is placed, because the dialog's size and
    // all control rectangles are scaled by it.
    units = dialogBaseUnits(font);
    const PixelRect size = dialogUnitsToPixels({0, 0, dialog.cx, dialog.cy}, units);
    dlg->setFixedSize(size.width, size.height);

    // Controls marked FixedPitch use this font, at the point size of the dialog's own.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(font.pointSize());
    QWidget* previous = nullptr;
    QButtonGroup* radios = nullptr;
    bool explicitGroup = false; // the current group was started by control_style::Group
    for (const ControlTemplate& c : dialog.controls) {
        const PixelRect r = dialogUnitsToPixels(c.rect, units);
        const int id = c.id;
        // Decides which radio buttons belong together. Without a Group flag, a control of another
        // kind ends the run: radio, edit, radio makes two groups. When the first radio button
        // carries Group, the group lasts across other controls until the next Group flag, so the
        // same three controls make one group.
        if ((c.style & control_style::Group) != 0) {
            radios = nullptr;
            explicitGroup = c.kind == ControlKind::RadioButton;
        } else if (c.kind != ControlKind::RadioButton && !explicitGroup) {
            radios = nullptr;
        }
        QWidget* w = makeControl(dlg, c, r, previous, radios);
        if ((c.style & control_style::FixedPitch) != 0) {
            w->setFont(fixed);
        }
        // dialogItem and controlId find a control again through this tag.
        w->setProperty(kIdProperty, id);
        // A drop-down's template height includes its open list; the closed box is as
        // tall as its font needs.
        const int height =
            c.kind == ControlKind::ComboBox ? std::min(r.height, w->sizeHint().height()) : r.height;
        w->setGeometry(r.x, r.y, r.width, height);
        w->setEnabled((c.style & control_style::Disabled) == 0);
        if (c.kind == ControlKind::GroupBox) {
            // Sent to the bottom of the stacking order, so that the box does not cover the
            // controls inside its frame and take their clicks.
            w->lower();
        }
        previous = w;
    }
}

// Destroying the widget can still raise focus changes and signals. By then the derived part of the
// Dialog is gone, so the widget is cut off from it before impl is released.
Dialog::~Dialog()
{
    impl->widget->forget();
}

// Runs the dialog once and returns its result. An end called from onInit makes it return without
// showing the dialog. Otherwise the code passed to end wins, and exec's own result counts only if
// the loop finished without end. ended is reset first so that the same object can run again.
int Dialog::run()
{
    impl->ended = false;
    onInit();
    int code = impl->endCode;
    if (!impl->ended) {
        code = impl->widget->exec();
        if (impl->ended) {
            code = impl->endCode;
        }
    }
    // Timers started by onInit or a handler are stopped on both paths, so none fires after the
    // result is returned.
    impl->timers.stopAll();
    return code;
}

// The result is stored before done is called, because done makes exec return and run then reads
// it. Before the dialog is visible, as during onInit, storing it is enough: run sees ended and
// skips the loop.
void Dialog::end(int code)
{
    impl->ended = true;
    impl->endCode = code;
    if (impl->widget->isVisible()) {
        impl->widget->done(code);
    }
}

WindowHandle Dialog::handle() const
{
    return impl->widget.get();
}

QDialog* Dialog::widget() const
{
    return impl->widget.get();
}

WindowHandle Dialog::item(int id) const
{
    return dialogItem(impl->widget.get(), id);
}

void Dialog::setTimer(int id, int intervalMs)
{
    DialogEvents* dlg = impl->widget.get();
    // The callback goes through the widget rather than holding the Dialog, so a timer that fires
    // after forget has no effect.
    impl->timers.start(dlg, id, intervalMs, [dlg](int fired) { dlg->forwardTimer(fired); });
}

void Dialog::killTimer(int id)
{
    impl->timers.kill(id);
}

// The base handling: a click on OK or Cancel ends the dialog with that id as its result, and other
// notifications are ignored. Escape and the close button arrive here too, so an override that
// handles IDCANCEL without calling end or this version leaves the dialog open.
void Dialog::onCommand(int id, int code)
{
    if (code != notify::ButtonClicked) {
        return;
    }
    if (id == res::IDOK || id == res::IDCANCEL) {
        end(id);
    }
}

// Searches the owner's descendants at every depth and returns the first one tagged with the id, or
// null. If a template repeats an id, only one of those controls can be reached this way.
WindowHandle dialogItem(WindowHandle owner, int id)
{
    QWidget* o = asWidget(owner);
    if (o == nullptr) {
        return nullptr;
    }
    const auto children = o->findChildren<QWidget*>();
    for (QWidget* w : children) {
        const QVariant v = w->property(kIdProperty);
        // The validity test matters for id 0: a widget without the tag gives an invalid QVariant,
        // whose toInt is also 0.
        if (v.isValid() && v.toInt() == id) {
            return w;
        }
    }
    return nullptr;
}

// Returns the template id, or -1 for null and for a widget without a tag, such as the inner parts
// Qt creates within a control.
int controlId(WindowHandle control)
{
    QWidget* w = asWidget(control);
    if (w == nullptr) {
        return -1;
    }
    const QVariant v = w->property(kIdProperty);
    return v.isValid() ? v.toInt() : -1;
}

PixelRect controlRect(WindowHandle owner, WindowHandle control)
{
    QWidget* o = asWidget(owner);
    QWidget* w = asWidget(control);
    if (o == nullptr || w == nullptr) {
        return {};
    }
    // mapTo works only toward an ancestor. For a control elsewhere, or the owner itself, the
    // position goes through screen coordinates instead.
    const QPoint at = o->isAncestorOf(w) ? w->mapTo(o, QPoint(0, 0))
                                         : o->mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
    return PixelRect{at.x(), at.y(), w->width(), w->height()};
}

bool moveControl(WindowHandle control, int x, int y, int width, int height)
{
    QWidget* w = asWidget(control);
    if (w == nullptr) {
        return false;
    }
    // The position is relative to the control's parent and in pixels; template units must go
    // through dialogUnitsToPixels first.
    w->setGeometry(x, y, width, height);
    return true;
}

bool enableControl(WindowHandle control, bool enabled)
{
    QWidget* w = asWidget(control);
    if (w == nullptr) {
        return false;
    }
    w->setEnabled(enabled);
    return true;
}

bool setControlText(WindowHandle control, const std::string& utf8)
{
    QWidget* w = asWidget(control);
    const QString text = QString::fromStdString(utf8);
    // qobject_cast of a null pointer is null, so a null handle falls through the whole chain to
    // false. So does a type not listed, such as a combo box, whose text controlText can
    // nevertheless read.
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        QString lines = text;
        // The edit box works with single newlines; controlText puts the "\r\n" back when it reads
        // the text.
        m->setPlainText(lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
    } else if (auto* d = qobject_cast<QDialog*>(w)) {
        d->setWindowTitle(text);
    } else {
        return false;
    }
    return true;
}

std::string controlText(WindowHandle control)
{
    QWidget* w = asWidget(control);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text().toStdString();
    }
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        // Lines end in "\r\n", as the texts were given.
        return m->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text().toStdString();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text().toStdString();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title().toStdString();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        return c->currentText().toStdString();
    }
    // Other widgets give their window title. For the dialog itself that is the caption; for a
    // control it is empty unless one was set.
    if (w != nullptr) {
        return w->windowTitle().toStdString();
    }
    return {};
}

// Returns false for a button that cannot be checked, such as a plain push button. Signals are
// blocked during the change. In an exclusive radio group, Qt clears a button when another one is
// checked, so select the new button rather than clearing the old.
bool setButtonCheck(WindowHandle control, bool on)
{
    auto* b = qobject_cast<QAbstractButton*>(asWidget(control));
    if (b == nullptr || !b->isCheckable()) {
        return false;
    }
    QSignalBlocker block(b);
    b->setChecked(on);
    return true;
}

bool isButtonChecked(WindowHandle control)
{
    auto* b = qobject_cast<QAbstractButton*>(asWidget(control));
    return b != nullptr && b->isChecked();
}

bool setTrackbarRange(WindowHandle control, int minimum, int maximum)
{
    auto* s = qobject_cast<QSlider*>(asWidget(control));
    if (s == nullptr) {
        return false;
    }
    // A narrower range can pull the slider's value along; blocked, that change does not come back
    // through onTrackbar.
    QSignalBlocker block(s);
    s->setRange(minimum, maximum);
    return true;
}

bool setTrackbarPosition(WindowHandle control, int position)
{
    auto* s = qobject_cast<QSlider*>(asWidget(control));
    if (s == nullptr) {
        return false;
    }
    QSignalBlocker block(s);
    s->setValue(position);
    return true;
}

bool setTrackbarTicks(WindowHandle control, int frequency)
{
    auto* s = qobject_cast<QSlider*>(asWidget(control));
    if (s == nullptr) {
        return false;
    }
    s->setTickInterval(frequency);
    return true;
}

bool setTrackbarPageSize(WindowHandle control, int pageSize)
{
    auto* s = qobject_cast<QSlider*>(asWidget(control));
    if (s == nullptr) {
        return false;
    }
    s->setPageStep(pageSize);
    return true;
}

// A handle that is no trackbar gives 0, the same as a slider standing at 0.
int trackbarPos(WindowHandle control)
{
    auto* s = qobject_cast<QSlider*>(asWidget(control));
    return s == nullptr ? 0 : s->value();
}

bool setUpDownRange(WindowHandle control, int minimum, int maximum)
{
    // dynamic_cast is used because UpDownWidget has no Q_OBJECT macro, and qobject_cast needs one.
    auto* u = dynamic_cast<UpDownWidget*>(asWidget(control));
    if (u == nullptr) {
        return false;
    }
    u->minimum = minimum;
    u->maximum = maximum;
    u->position = std::clamp(u->position, std::min(minimum, maximum), std::max(minimum, maximum));
    return true;
}

// Clamps to the range in force, so set the range first: under the default 0 to 100, position 150
// is stored as 100, and widening the range to 200 afterwards does not bring it back. The buddy
// shows the clamped value, and onUpDown is not called.
bool setUpDownPosition(WindowHandle control, int position)
{
    auto* u = dynamic_cast<UpDownWidget*>(asWidget(control));
    if (u == nullptr) {
        return false;
    }
    u->position =
        std::clamp(position, std::min(u->minimum, u->maximum), std::max(u->minimum, u->maximum));
    u->showInBuddy();
    return true;
}

int upDownPosition(WindowHandle control)
{
    auto* u = dynamic_cast<UpDownWidget*>(asWidget(control));
    return u == nullptr ? 0 : u->position;
}

// Returns the index of the new entry, which is the last one, or -1 when the handle is no combo
// box. An existing selection stays, because the index is reset only when the list was empty
// before.
int addComboString(WindowHandle control, const std::string& utf8)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    if (c == nullptr) {
        return -1;
    }
    QSignalBlocker block(c);
    const bool wasEmpty = c->count() == 0;
    c->addItem(QString::fromStdString(utf8));
    // A combo box starts without selection; Qt would select the first item added.
    if (wasEmpty) {
        c->setCurrentIndex(-1);
    }
    return c->count() - 1;
}

bool resetCombo(WindowHandle control)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    if (c == nullptr) {
        return false;
    }
    QSignalBlocker block(c);
    c->clear();
    return true;
}

bool setComboIndex(WindowHandle control, int index)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    // -1 is accepted and clears the selection; an index past the last entry is refused and leaves
    // the selection as it was.
    if (c == nullptr || index < -1 || index >= c->count()) {
        return false;
    }
    QSignalBlocker block(c);
    c->setCurrentIndex(index);
    return true;
}

// Returns the first entry that begins with the prefix, ignoring case, or -1. It is not an exact
// match: "com1" finds "COM10" if that entry comes before "COM1".
int findComboPrefix(WindowHandle control, const std::string& prefix)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    if (c == nullptr) {
        return -1;
    }
    const QString p = QString::fromStdString(prefix);
    for (int i = 0; i < c->count(); ++i) {
        if (c->itemText(i).startsWith(p, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

int comboIndex(WindowHandle control)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    return c == nullptr ? -1 : c->currentIndex();
}

int comboCount(WindowHandle control)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    return c == nullptr ? 0 : c->count();
}

// An index out of range, including the -1 that comboIndex gives for no selection, returns an empty
// string.
std::string comboItemText(WindowHandle control, int index)
{
    auto* c = qobject_cast<QComboBox*>(asWidget(control));
    if (c == nullptr || index < 0 || index >= c->count()) {
        return {};
    }
    return c->itemText(index).toStdString();
}

int addListString(WindowHandle control, const std::string& utf8)
{
    auto* l = qobject_cast<QListWidget*>(asWidget(control));
    if (l == nullptr) {
        return -1;
    }
    QSignalBlocker block(l);
    l->addItem(QString::fromStdString(utf8));
    return l->count() - 1;
}

bool resetList(WindowHandle control)
{
    auto* l = qobject_cast<QListWidget*>(asWidget(control));
    if (l == nullptr) {
        return false;
    }
    // Clearing a list with a current row would otherwise emit currentRowChanged and reach the
    // dialog as a selection change.
    QSignalBlocker block(l);
    l->clear();
    return true;
}

bool setListIndex(WindowHandle control, int index)
{
    auto* l = qobject_cast<QListWidget*>(asWidget(control));
    // As with combo boxes, -1 is valid and leaves no row current.
    if (l == nullptr || index < -1 || index >= l->count()) {
        return false;
    }
    QSignalBlocker block(l);
    l->setCurrentRow(index);
    return true;
}

int listIndex(WindowHandle control)
{
    auto* l = qobject_cast<QListWidget*>(asWidget(control));
    return l == nullptr ? -1 : l->currentRow();
}

// Swaps the surface a picture shows and returns the previous one, so that the caller can restore
// or release it; ownership stays with the caller. Null means that there was none or that the
// handle is no picture. Passing null brings back the icon's pixmap, if it has one.
const Surface* setPictureSurface(WindowHandle control, const Surface* surface)
{
    auto* p = dynamic_cast<PictureWidget*>(asWidget(control));
    if (p == nullptr) {
        return nullptr;
    }
    const Surface* before = p->surface;
    p->surface = surface;
    // update only schedules a repaint, so the new surface is read after this function has
    // returned.
    p->update();
    return before;
}

// Drawing into a Surface does not notify the control that shows it, so call this afterwards to
// make the new content appear. The repaint happens later, from the event loop.
bool invalidateControl(WindowHandle control)
{
    QWidget* w = asWidget(control);
    if (w == nullptr) {
        return false;
    }
    w->update();
    return true;
}

const Surface* pictureSurface(WindowHandle control)
{
    auto* p = dynamic_cast<PictureWidget*>(asWidget(control));
    return p == nullptr ? nullptr : p->surface;
}

namespace {

// Holds the one handler shared by beep and setBeepHandler. It is returned by reference so that it
// can be replaced, and it starts out empty.
std::function<void()>& beepHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

WindowHandle focusedControl(WindowHandle owner)
{
    QWidget* o = asWidget(owner);
    if (o == nullptr) {
        return nullptr;
    }
    // The window remembers its focus widget even while it is inactive, whereas
    // QApplication::focusWidget would then give nothing from it.
    QWidget* f = o->window()->focusWidget();
    // Focus on the owner itself, or on a widget of the window outside it, counts as none.
    return f != nullptr && o->isAncestorOf(f) ? f : nullptr;
}

bool setControlFocus(WindowHandle control)
{
    QWidget* w = asWidget(control);
    if (w == nullptr || !w->isEnabled()) {
        return false;
    }
    // With this reason a line edit keeps its text unselected; call selectControlText as well where
    // typing should replace the text.
    w->setFocus(Qt::OtherFocusReason);
    return true;
}

bool selectControlText(WindowHandle control)
{
    if (auto* e = qobject_cast<QLineEdit*>(asWidget(control))) {
        e->selectAll();
        return true;
    }
    if (auto* m = qobject_cast<QPlainTextEdit*>(asWidget(control))) {
        m->selectAll();
        return true;
    }
    return false;
}

WindowHandle focusNextControl(WindowHandle owner)
{
    QWidget* o = asWidget(owner);
    // Null also when the owner is null, so without a focused control there is no starting point
    // and nothing moves.
    QWidget* from = static_cast<QWidget*>(focusedControl(owner));
    if (o == nullptr || from == nullptr) {
        return nullptr;
    }
    // The next control in tab order that takes the focus by Tab, wrapping round.
    for (QWidget* w = from->nextInFocusChain(); w != nullptr && w != from;
         w = w->nextInFocusChain()) {
        // The chain runs through the whole window, so widgets outside the owner are passed over.
        // isVisibleTo ignores whether the owner itself is shown, which lets this work before the
        // dialog appears.
        if (o->isAncestorOf(w) && w->isEnabled() && w->isVisibleTo(o) &&
            (w->focusPolicy() & Qt::TabFocus) != 0) {
            // The Tab reason makes a line edit select its text, as if the user had pressed Tab.
            w->setFocus(Qt::TabFocusReason);
            return w;
        }
    }
    return nullptr;
}

void beep()
{
    if (beepHandler()) {
        beepHandler()();
    } else {
        QApplication::beep();
    }
}

// Installs a replacement for the system beep and returns the previous one, so that a caller can
// put it back. An empty function makes beep use QApplication::beep again.
std::function<void()> setBeepHandler(std::function<void()> handler)
{
    return std::exchange(beepHandler(), std::move(handler));
}

} // namespace ocu::platform
