// SPDX-License-Identifier: GPL-3.0-or-later
// The Object map dialog.
#include "gaze/dialogs/object_map_dialog.h"

#include "platform/kernel/numbers.h"
#include "resources/operator_dialogs.h"
#include "resources/resources.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <utility>

namespace ocu {

namespace {

using namespace res;

constexpr const char* kFormat = "%5.2f";
constexpr int kColumns = Calibration_Parameter::kMapValues;
constexpr double kDegreesPerRadian = platform::kDegPerRad;

} // namespace

std::optional<double> readMapNumber(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) {
        ++i;
    }
    double value = 0.0;
    if (platform::parseNumberPrefix(s.substr(i), value) == 0) {
        return std::nullopt;
    }
    // Beyond the single-precision range (infinity included) is out of range; a number
    // too small for it reads as 0.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return std::nullopt;
    }
    return static_cast<double>(static_cast<float>(value));
}

ObjectMapDialog::ObjectMapDialog(platform::WindowHandle owner, LiveSettings& settings)
    : platform::Dialog(*findDialogTemplate(IDD_OBJECT_MAP), owner), live(settings)
{
}

void ObjectMapDialog::onInit()
{
    const Calibration_Parameter cal = live.calibration();
    for (int i = 0; i < kEdits; ++i) {
        DlgControl& e = edits[static_cast<std::size_t>(i)];
        if (!attachControl(e, handle(), IDC_OBJMAP_FIRST_EDIT + i)) {
            end(0);
            return;
        }
        setEditNumber(e, kFormat, cal.map[static_cast<std::size_t>(i)]);
    }
    platform::setButtonCheck(item(IDC_OBJMAP_POSITION), cal.mapPosition);
    platform::setButtonCheck(item(IDC_OBJMAP_ANGLE), !cal.mapPosition);
    showForm(cal.mapPosition);
}

int ObjectMapDialog::editIndex(platform::WindowHandle control) const
{
    if (control == nullptr) {
        return -1;
    }
    for (int i = 0; i < kEdits; ++i) {
        if (edits[static_cast<std::size_t>(i)].control == control) {
            return i;
        }
    }
    return -1;
}

double ObjectMapDialog::editValue(int index) const
{
    return readMapNumber(text(edits[static_cast<std::size_t>(index)])).value_or(0.0);
}

void ObjectMapDialog::showForm(bool position)
{
    positionForm = position;
    for (int i = 0; i < kEdits; ++i) {
        const bool positionColumn = i % kColumns < 3;
        platform::enableControl(edits[static_cast<std::size_t>(i)].control,
                                positionColumn == position);
    }
}

void ObjectMapDialog::leaveEdit(int index)
{
    DlgControl& e = edits[static_cast<std::size_t>(index)];
    const std::optional<double> value = readMapNumber(text(e));
    if (!value) {
        setEditNumber(e, kFormat, 0.0);
        // The box keeps the focus. A click on OK that took it away is then lost, as on
        // the platform the dialog was made for; any other click just leaves it here.
        if (platform::focusedControl(handle()) == item(IDOK)) {
            refusedForOk = e.control;
        }
        platform::setControlFocus(e.control);
        platform::selectControlText(e.control);
        platform::beep();
        return;
    }
    setEditNumber(e, kFormat, *value);

    const int row = index / kColumns;
    const int column = index % kColumns;
    const int first = row * kColumns;
    const double x = editValue(first);
    const double y = editValue(first + 1);
    const double z = editValue(first + 2);
    const double ax = editValue(first + 3);
    const double ay = editValue(first + 4);
    // A row with z = 0 is no target: nothing to derive.
    if (z == 0.0) {
        return;
    }
    const auto show = [this, first](int col, double v) {
        setEditNumber(edits[static_cast<std::size_t>(first + col)], kFormat, v);
    };
    switch (column) {
    case 0:
        show(3, std::atan2(x, z) * kDegreesPerRadian);
        break;
    case 1:
        show(4, std::atan2(y, z) * kDegreesPerRadian);
        break;
    case 2:
        show(3, std::atan2(x, z) * kDegreesPerRadian);
        show(4, std::atan2(y, z) * kDegreesPerRadian);
        break;
    case 3:
        show(0, std::tan(ax / kDegreesPerRadian) * z);
        break;
    case 4:
        show(1, std::tan(ay / kDegreesPerRadian) * z);
        break;
    default:
        break;
    }
}

void ObjectMapDialog::okOrEnter()
{
    const platform::WindowHandle focus = platform::focusedControl(handle());
    const platform::WindowHandle refused = std::exchange(refusedForOk, nullptr);
    if (focus != nullptr && focus == refused) {
        platform::selectControlText(focus);
        return;
    }
    // Enter on the focused cancel button presses that button.
    if (focus != nullptr && focus == item(IDCANCEL)) {
        close(0);
        return;
    }
    const int index = editIndex(focus);
    if (index >= 0) {
        const int last = positionForm ? kEdits - 3 : kEdits - 1;
        if (index == last) {
            const platform::WindowHandle first = edits[positionForm ? 0 : 3].control;
            platform::setControlFocus(first);
            platform::selectControlText(first);
        } else {
            platform::focusNextControl(handle());
        }
        // A text refused while the focus walked on is no click to swallow.
        refusedForOk = nullptr;
        return;
    }

    std::array<double, kEdits> map{};
    for (int i = 0; i < kEdits; ++i) {
        map[static_cast<std::size_t>(i)] = editValue(i);
    }
    live.update([&map](LiveGroups& g) { g.calibration.map = map; });
    close(1);
}

void ObjectMapDialog::close(int code)
{
    // Hiding the dialog takes the focus from its box; that is no leaving to check.
    closing = true;
    end(code);
}

void ObjectMapDialog::onCommand(int id, int code)
{
    if (closing) {
        return;
    }
    if (code == platform::notify::EditKillFocus) {
        const int index = id - IDC_OBJMAP_FIRST_EDIT;
        if (index >= 0 && index < kEdits) {
            leaveEdit(index);
        }
        return;
    }
    if (code != platform::notify::ButtonClicked) {
        return;
    }
    switch (id) {
    case IDOK:
        okOrEnter();
        break;
    case IDCANCEL:
        // The table stays as it was; a form chosen with the radio buttons stays too.
        close(0);
        break;
    case IDC_OBJMAP_POSITION:
    case IDC_OBJMAP_ANGLE: {
        const bool position = id == IDC_OBJMAP_POSITION;
        live.update([position](LiveGroups& g) { g.calibration.mapPosition = position; });
        showForm(position);
        break;
    }
    default:
        break;
    }
}

int runObjectMap(platform::WindowHandle owner, LiveSettings& settings)
{
    ObjectMapDialog dialog(owner, settings);
    return dialog.run();
}

} // namespace ocu
