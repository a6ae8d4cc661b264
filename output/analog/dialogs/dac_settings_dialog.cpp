// SPDX-License-Identifier: GPL-3.0-or-later
// The DAC settings dialog.
#include "output/analog/dialogs/dac_settings_dialog.h"

#include "output/analog/board_choice.h"
#include "resources/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <locale.h>

#include <QString>

namespace ocu {

namespace {

// printf into a string with '.' as decimal point whatever the environment's locale, as
// the edit helpers write numbers.
std::string format(const char* fmt, ...)
{
    // Created on the first call and kept for the life of the process. If newlocale fails, the
    // handle is null, the switch below is skipped and the text is formatted in whatever locale the
    // thread already has.
    static const locale_t cNumeric = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    const locale_t previous = cNumeric != locale_t{} ? uselocale(cNumeric) : locale_t{};
    // A longer text is cut to 255 characters, because vsnprintf keeps within the given size and
    // ends the string itself. %3.1f can exceed that for a huge field, as a double near 1e300
    // prints about 300 digits.
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // uselocale changes the calling thread only, so it must be put back before returning, or later
    // number formatting on this thread would keep the "C" decimal point.
    if (previous != locale_t{}) {
        uselocale(previous);
    }
    return n < 0 ? std::string() : std::string(buffer);
}

// A whole number shown with %d: the value truncated, within the int range.
int wholeNumber(double v)
{
    // std::clamp returns NaN unchanged, since its comparisons are all false, and converting NaN to
    // int is undefined behaviour.
    if (std::isnan(v)) {
        return 0;
    }
    // Clamped before the cast, because converting an out-of-range double to int is undefined. Both
    // limits are exact as doubles. 12.9 gives 12 and -12.9 gives -12.
    return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

std::string utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

std::wstring wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

// A track bar bound to a field: its range, and position = field x scale.
struct Bar
{
    int id;
    // A pointer to member, so that one table serves both ways: onInit takes the position from the
    // field and onTrackbar writes the field from the position.
    double Dac_Parameter::*field;
    // Limits in track bar positions, not in the field's unit: -900 to 900 at scale 10 means -90.0
    // to 90.0 in the field.
    int minimum;
    int maximum;
    double scale;
    int tickFrequency;
    int pageSize;
};

constexpr std::array<Bar, 11> kBars{{
    {res::IDC_DAC_PIXEL_H, &Dac_Parameter::pixel_h, 0, 1000, 10.0, 100, 100},
    {res::IDC_DAC_PIXEL_V, &Dac_Parameter::pixel_v, 0, 1000, 10.0, 100, 100},
    {res::IDC_DAC_PIXEL_AMP, &Dac_Parameter::pixel_amp, 1, 100, 1.0, 10, 10},
    {res::IDC_DAC_CAM_H, &Dac_Parameter::cam_h, -900, 900, 10.0, 100, 100},
    {res::IDC_DAC_CAM_V, &Dac_Parameter::cam_v, -900, 900, 10.0, 100, 100},
    {res::IDC_DAC_CAM_AMP, &Dac_Parameter::cam_amp, 1, 100, 10.0, 10, 10},
    {res::IDC_DAC_OBJ_H, &Dac_Parameter::obj_h, -900, 900, 10.0, 100, 100},
    {res::IDC_DAC_OBJ_V, &Dac_Parameter::obj_v, -900, 900, 10.0, 100, 100},
    {res::IDC_DAC_OBJ_AMP, &Dac_Parameter::obj_amp, 1, 100, 10.0, 10, 10},
    {res::IDC_DAC_PUPIL, &Dac_Parameter::pupil, -100, 100, 10.0, 10, 10},
    {res::IDC_DAC_PUPIL_AMP, &Dac_Parameter::pupil_amp, 1, 100, 1.0, 10, 10},
}};

// Returns null for an id without a row in kBars.
const Bar* findBar(int id)
{
    for (const Bar& b : kBars) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

// The field's value as read back from its track bar.
double barValue(platform::WindowHandle dialog, const Bar& b)
{
    // The scale is a double, so the division keeps the tenths: position 125 at scale 10 gives
    // 12.5.
    return platform::trackbarPos(platform::dialogItem(dialog, b.id)) / b.scale;
}

void setLabel(platform::WindowHandle dialog, int id, const std::string& text)
{
    platform::setControlText(platform::dialogItem(dialog, id), text);
}

} // namespace

std::string dacPixelPositionText(double h, double v, bool moved)
{
    return moved ? format("0 volt position (H, v)=(%3.1f, %3.1f) [%%]", h, v)
                 : format("0 volt position (H,V)=(%3.1f, %3.1f) [%%]", h, v);
}

std::string dacPixelAmplitudeText(double amp, bool moved)
{
    // %3d pads to three places, so 5 is preceded by two more spaces once the bar has moved than in
    // the initial text.
    return moved ? format("Amplitude %3d [pixel/volt]", wholeNumber(amp))
                 : format("Amplitude %d [pixel/volt]", wholeNumber(amp));
}

std::string dacCameraPositionText(double h, double v, bool moved)
{
    return moved ? format("0 volt position (H, v)=(%3.1f, %3.1f) [deg]", h, v)
                 : format("0 volt position (H,V)=(%3.1f, %3.1f) [deg]", h, v);
}

std::string dacObjectPositionText(double h, double v)
{
    return format("0 volt position (H,V)=(%3.1f, %3.1f) [deg]", h, v);
}

// Used for both the camera and the object amplitude, which share unit and step.
std::string dacDegreeAmplitudeText(double amp)
{
    return format("Amplitude %3.1f [deg/volt]", amp);
}

std::string dacPupilPositionText(double volts)
{
    return format("0 pixel position %3.1f [volt]", volts);
}

std::string dacPupilAmplitudeText(double amp)
{
    return format("Amplitude %d [pixel/volt]", wholeNumber(amp));
}

DacSettingsDialog::DacSettingsDialog(platform::WindowHandle owner, DacOutput& output,
                                     Dac_Parameter& parameters)
    : platform::Dialog(*findDialogTemplate(res::IDD_DAC_SETTINGS), owner), dac(output),
      params(parameters)
{
}

DacSettingsDialog::~DacSettingsDialog()
{
    // The lists are emptied when the dialog goes, as their owner releases them.
    platform::resetCombo(item(res::IDC_DAC_BOARD));
    platform::resetCombo(item(res::IDC_DAC_FAILURE_MODE));
}

void DacSettingsDialog::onInit()
{
    // Ends with 0 before any control is filled; runDacSettings turns that into false.
    if (dac.boardCount() == 0) {
        end(0);
        return;
    }
    DlgControl boards;
    attachCombo(boards, handle(), res::IDC_DAC_BOARD);
    for (int i = 0; i < dac.boardCount(); ++i) {
        addComboItem(boards, utf8(dac.boardLabel(i)));
    }
    // The stored board, or the first one, whose name and model then replace the stored
    // ones.
    const int position = chooseStartupBoard(dac, params);
    // The items were added in board order, so a board's position is also its index in the combo
    // box.
    selectComboIndex(boards, position);
    // A failure has shown its box; the operator may pick another board.
    dac.openBoard(position);

    DlgControl modes;
    attachCombo(modes, handle(), res::IDC_DAC_FAILURE_MODE);
    for (const char* mode : kDacFailureModes) {
        addComboItem(modes, mode);
    }
    selectComboText(modes, utf8(params.failuremode));

    for (const Bar& b : kBars) {
        DlgControl bar;
        // Truncated to a whole position, then clamped to the bar's range; the field itself is not
        // changed here. A pixel_h of 120.0 scales to 1200 and is placed at 1000, while the label
        // below still shows 120.0.
        const double scaled = params.*b.field * b.scale;
        attachTrackbar(bar, handle(), b.id, b.minimum, b.maximum,
                       std::clamp(wholeNumber(scaled), b.minimum, b.maximum), b.tickFrequency,
                       b.pageSize);
    }
    const platform::WindowHandle d = handle();
    setLabel(d, res::IDC_DAC_PIXEL_POSITION_TEXT,
             dacPixelPositionText(params.pixel_h, params.pixel_v, false));
    setLabel(d, res::IDC_DAC_PIXEL_AMP_TEXT, dacPixelAmplitudeText(params.pixel_amp, false));
    setLabel(d, res::IDC_DAC_CAM_POSITION_TEXT,
             dacCameraPositionText(params.cam_h, params.cam_v, false));
    setLabel(d, res::IDC_DAC_CAM_AMP_TEXT, dacDegreeAmplitudeText(params.cam_amp));
    setLabel(d, res::IDC_DAC_OBJ_POSITION_TEXT, dacObjectPositionText(params.obj_h, params.obj_v));
    setLabel(d, res::IDC_DAC_OBJ_AMP_TEXT, dacDegreeAmplitudeText(params.obj_amp));
    setLabel(d, res::IDC_DAC_PUPIL_TEXT, dacPupilPositionText(params.pupil));
    setLabel(d, res::IDC_DAC_PUPIL_AMP_TEXT, dacPupilAmplitudeText(params.pupil_amp));

    DlgControl half;
    attachControl(half, handle(), res::IDC_DAC_HALF);
    setCheck(half, params.IsHalf);
}

void DacSettingsDialog::onCommand(int id, int code)
{
    switch (id) {
    case res::IDC_DAC_BOARD:
        if (code == platform::notify::ComboSelectionChange) {
            platform::WindowHandle list = item(id);
            const std::wstring label =
                wide(platform::comboItemText(list, platform::comboIndex(list)));
            // The chosen text is turned back into a board position through its label. A label that
            // matches no board leaves the open board and the settings as they were.
            const int position = dac.findBoard(label);
            if (position >= 0) {
                pickBoard(dac, params, position);
            }
        }
        break;
    case res::IDC_DAC_FAILURE_MODE:
        if (code == platform::notify::ComboSelectionChange) {
            platform::WindowHandle list = item(id);
            const int index = platform::comboIndex(list);
            if (index >= 0) {
                // Stored before the write, because writeFailureLevel takes the level from this
                // field.
                params.failuremode = wide(platform::comboItemText(list, index));
                // Visible on the board at once ("HOLD" writes nothing).
                dac.writeFailureLevel();
            }
        }
        break;
    case res::IDC_DAC_HALF:
        if (code == platform::notify::ButtonClicked) {
            // Only the flag changes; nothing is written to the board here.
            params.IsHalf = platform::isButtonChecked(item(id));
        }
        break;
    case res::IDOK:
    case res::IDCANCEL:
        // Either way the values set so far stay in force.
        if (code == platform::notify::ButtonClicked) {
            end(1);
        }
        break;
    default:
        break;
    }
}

// The position argument is unused: the value is read back from the control, stored in the group,
// and the label is then built from the stored field, so text and setting agree.
void DacSettingsDialog::onTrackbar(int id, int)
{
    const platform::WindowHandle d = handle();
    // A pair is read from both its track bars; a single bar from itself.
    const auto read = [&](int barId) {
        // Dereferenced without a null check, so each id passed to read needs a row in kBars. A new
        // case below needs its row there as well.
        const Bar* b = findBar(barId);
        params.*b->field = barValue(d, *b);
    };
    switch (id) {
    case res::IDC_DAC_PIXEL_H:
    case res::IDC_DAC_PIXEL_V:
        // The partner that did not move is rewritten too and takes its bar's precision and range:
        // a stored 12.57, placed at position 125, becomes 12.5 when the other bar moves.
        read(res::IDC_DAC_PIXEL_H);
        read(res::IDC_DAC_PIXEL_V);
        setLabel(d, res::IDC_DAC_PIXEL_POSITION_TEXT,
                 dacPixelPositionText(params.pixel_h, params.pixel_v, true));
        break;
    case res::IDC_DAC_PIXEL_AMP:
        read(id);
        setLabel(d, res::IDC_DAC_PIXEL_AMP_TEXT, dacPixelAmplitudeText(params.pixel_amp, true));
        break;
    case res::IDC_DAC_CAM_H:
    case res::IDC_DAC_CAM_V:
        read(res::IDC_DAC_CAM_H);
        read(res::IDC_DAC_CAM_V);
        setLabel(d, res::IDC_DAC_CAM_POSITION_TEXT,
                 dacCameraPositionText(params.cam_h, params.cam_v, true));
        break;
    case res::IDC_DAC_CAM_AMP:
        read(id);
        setLabel(d, res::IDC_DAC_CAM_AMP_TEXT, dacDegreeAmplitudeText(params.cam_amp));
        break;
    case res::IDC_DAC_OBJ_H:
    case res::IDC_DAC_OBJ_V:
        read(res::IDC_DAC_OBJ_H);
        read(res::IDC_DAC_OBJ_V);
        setLabel(d, res::IDC_DAC_OBJ_POSITION_TEXT,
                 dacObjectPositionText(params.obj_h, params.obj_v));
        break;
    case res::IDC_DAC_OBJ_AMP:
        read(id);
        setLabel(d, res::IDC_DAC_OBJ_AMP_TEXT, dacDegreeAmplitudeText(params.obj_amp));
        break;
    case res::IDC_DAC_PUPIL:
        // The bar's -100 to 100 at scale 10 covers -10.0 to 10.0 volts, the same span to which
        // dacCode clamps.
        read(id);
        setLabel(d, res::IDC_DAC_PUPIL_TEXT, dacPupilPositionText(params.pupil));
        break;
    case res::IDC_DAC_PUPIL_AMP:
        read(id);
        setLabel(d, res::IDC_DAC_PUPIL_AMP_TEXT, dacPupilAmplitudeText(params.pupil_amp));
        break;
    default:
        break;
    }
}

bool runDacSettings(platform::WindowHandle owner, DacOutput& output, Dac_Parameter& parameters)
{
    DacSettingsDialog dialog(owner, output, parameters);
    // Nonzero comes from OK or Cancel alike, so true means that the dialog was shown, not that
    // something was changed. The dialog's destructor only empties its lists; it does not close the
    // board.
    return dialog.run() != 0;
}

} // namespace ocu
