// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog.
#include "views/options_dialog.h"

#include "platform/ui/dialog_helpers.h"
#include "resources/operator_dialogs.h"
#include "resources/resources.h"
#include "settings/setting_ranges.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <boost/format.hpp>

namespace ocu {

namespace {

using namespace res;
namespace tuned = setting_range::tuned;

// A value as a track bar position: truncated toward zero; a value no int can hold (or
// nan, from a hand-edited file) is taken to the nearer end, and the track bar then
// clamps it to its range.
int truncatedPosition(double value)
{
    // The nan test has to come first: nan compares false with both limits below and would reach
    // the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // The limits lie well inside a 32-bit int, so the cast below sees just values it can hold; an
    // infinity ends here or in the next test.
    if (value >= 1.0e9) {
        return 1000000000;
    }
    if (value <= -1.0e9) {
        return -1000000000;
    }
    // The cast drops the fraction on both sides of zero: 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<int>(value);
}

// A limit in degrees as a position in tenths of a degree, rounded to the nearest.
int tenths(double degrees)
{
    // Rounding before the truncation keeps a product just under a whole number from losing a step:
    // 6.9999999 becomes 7, where truncation alone would give 6.
    return std::isnan(degrees) ? 0 : truncatedPosition(std::round(degrees * 10.0));
}

// One track bar with all that is particular to it. onInit reads a setting through `position`, and
// onTrackbar writes it back through `write`, so the two have to be inverses on the bar's range. A
// new bar needs a row here, and also a case in optionsTrackbarLabel when the value shown is not
// the position itself.
struct TrackbarRow
{
    // The key trackbarRow searches by; it has to be unique, since the first match wins.
    int id;
    // Bounds in positions, not in the setting's unit: where a position is a tenth, 5 stands for
    // 0.5.
    ValueRange<int> span; // track bar positions
    int ticks;
    int page;
    // The control whose text shows the value. For the median and the moving average this is the
    // radio button that selects the mode, so the button's own caption changes with the bar.
    int labelId;
    // A boost::format pattern that takes exactly one argument; by default the library throws when
    // the number fed does not match. A pattern with "%3.1f" needs a double, because an int would
    // be printed without its decimal.
    const char* format; // "%1%" takes the shown value, "%%" is a percent sign
    // The initial position from the live settings.
    int (*position)(const ImgProc_Parameter&, const Output_Parameter&,
                    const Calibration_Parameter&);
    // Writes the setting for a new position.
    void (*write)(ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter&, int);
};

// clang-format off
const std::array<TrackbarRow, 16> kTrackbars{{
    {IDC_OPTIONS_THRESHOLD, setting_range::PupilThreshold, 50, 10, IDC_OPTIONS_THRESHOLD_LABEL, "Threshold [%1%]",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.PupilThreshold; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.PupilThreshold = p; }},
    {IDC_OPTIONS_REFLECTION_THRESHOLD, setting_range::RefThreshold, 50, 10, IDC_OPTIONS_REFLECTION_THRESHOLD_LABEL,
     "Reflection Threshold [%1%]",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.RefThreshold; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.RefThreshold = p; }},
    {IDC_OPTIONS_PERMISSIVE_ANGLE, tuned::PermissiveAngle, 1, 5, IDC_OPTIONS_PERMISSIVE_ANGLE_LABEL,
     "Permissive angle [%1%]deg",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.PermissiveAngle; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.PermissiveAngle = p; }},
    {IDC_OPTIONS_PERMISSIVE_LENGTH, tuned::PermissiveLength, 1, 5, IDC_OPTIONS_PERMISSIVE_LENGTH_LABEL,
     "Permissive length [%1%]pixel",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.PermissiveLength; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.PermissiveLength = p; }},
    {IDC_OPTIONS_SEARCH_EDGE, tuned::SearchEdgeLength, 5, 5, IDC_OPTIONS_SEARCH_EDGE_LABEL,
     "Search edge range [%1%]pixel",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.SearchEdgeLength; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.SearchEdgeLength = p; }},
    {IDC_OPTIONS_BLINK_THRESHOLD, setting_range::BlinkThreshold, 10, 10, IDC_OPTIONS_BLINK_THRESHOLD_LABEL,
     "Blink Threshold [%1%]%%",
     [](const ImgProc_Parameter& i, const Output_Parameter&, const Calibration_Parameter&) { return i.BlinkThreshold; },
     [](ImgProc_Parameter& i, Output_Parameter&, Calibration_Parameter&, int p) { i.BlinkThreshold = p; }},
    // The median window is odd: position p is 2p + 1 samples.
    {IDC_OPTIONS_MEDIAN, tuned::MedianHalfWindow, 1, 1, IDC_OPTIONS_NR_MEDIAN, "Median [%1%]points",
     [](const ImgProc_Parameter&, const Output_Parameter& o, const Calibration_Parameter&) { return o.me_num / 2; },
     [](ImgProc_Parameter&, Output_Parameter& o, Calibration_Parameter&, int p) { o.me_num = 2 * p + 1; }},
    {IDC_OPTIONS_MOVING_AVERAGE, tuned::MovingAverage, 1, 1, IDC_OPTIONS_NR_MOVING_AVERAGE,
     "Moving average [%1%]points",
     [](const ImgProc_Parameter&, const Output_Parameter& o, const Calibration_Parameter&) { return o.mv_num; },
     [](ImgProc_Parameter&, Output_Parameter& o, Calibration_Parameter&, int p) { o.mv_num = p; }},
    {IDC_OPTIONS_FIXATION_PIXEL, tuned::FixationRangePixel, 1, 1, IDC_OPTIONS_FIXATION_PIXEL_LABEL,
     "Fixation range [%1%]pixel",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return truncatedPosition(c.FixationRangePixel); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.FixationRangePixel = p; }},
    {IDC_OPTIONS_FIXATION_ANGLE, tuned::FixationRangeAngle, 1, 1, IDC_OPTIONS_FIXATION_ANGLE_LABEL,
     "Fixation range [%1%]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return truncatedPosition(c.FixationRangeAngle); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.FixationRangeAngle = p; }},
    // Tenths of a second.
    {IDC_OPTIONS_FIXATION_DURATION, tuned::FixationDurationTenths, 1, 1, IDC_OPTIONS_FIXATION_DURATION_LABEL,
     "Fixation duration [%3.1f]sec",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return truncatedPosition(c.FixationDuration * 10.0); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.FixationDuration = p / 10.0; }},
    {IDC_OPTIONS_PASSIVE_SD, tuned::PassiveCalibSd, 1, 1, IDC_OPTIONS_PASSIVE_SD_LABEL,
     "Passive calibration sd [%1%]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return truncatedPosition(c.PassiveCalibSd); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.PassiveCalibSd = p; }},
    // The validation grade's limits, tenths of a degree (rounded: 0.5 is stored as a binary
    // fraction a little below or above it).
    {IDC_OPTIONS_VALID_GOOD_MEAN, tuned::ValidationLimitTenths, 5, 5, IDC_OPTIONS_VALID_GOOD_MEAN_LABEL,
     "GOOD mean [%3.1f]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return tenths(c.ValidationGoodMean); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.ValidationGoodMean = p / 10.0; }},
    {IDC_OPTIONS_VALID_GOOD_WORST, tuned::ValidationLimitTenths, 5, 5, IDC_OPTIONS_VALID_GOOD_WORST_LABEL,
     "GOOD worst [%3.1f]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return tenths(c.ValidationGoodWorst); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.ValidationGoodWorst = p / 10.0; }},
    {IDC_OPTIONS_VALID_FAIR_MEAN, tuned::ValidationLimitTenths, 5, 5, IDC_OPTIONS_VALID_FAIR_MEAN_LABEL,
     "FAIR mean [%3.1f]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return tenths(c.ValidationFairMean); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.ValidationFairMean = p / 10.0; }},
    {IDC_OPTIONS_VALID_FAIR_WORST, tuned::ValidationLimitTenths, 5, 5, IDC_OPTIONS_VALID_FAIR_WORST_LABEL,
     "FAIR worst [%3.1f]deg",
     [](const ImgProc_Parameter&, const Output_Parameter&, const Calibration_Parameter& c) { return tenths(c.ValidationFairWorst); },
     [](ImgProc_Parameter&, Output_Parameter&, Calibration_Parameter& c, int p) { c.ValidationFairWorst = p / 10.0; }},
}};
// clang-format on

const TrackbarRow* trackbarRow(int id)
{
    // The pointer returned points into the constant table, so it stays valid for the whole run and
    // may be kept by a callback.
    for (const TrackbarRow& row : kTrackbars) {
        if (row.id == id) {
            return &row;
        }
    }
    // An id without a row gives null, which callers have to test before they use the row.
    return nullptr;
}

// The method list in its order, and the method each item stands for.
constexpr std::array<const char*, 3> kMethodItems{
    "Head free", "Head fixed(Pupil Center)",
    "Head fixed(Corneal eflection)", // sic
};
// Runs parallel to kMethodItems: the combo box is filled in that order, and its index is used
// directly as an index here. Reordering one list without the other would store a different method
// than the one the operator picked.
constexpr std::array<std::int32_t, 3> kItemMethod{
    gaze_method::PupilReflection, gaze_method::PupilCenter, gaze_method::ReflectionCenter};

// The inverse of kItemMethod, from a stored method to its place in the combo box: ReflectionCenter
// gives 2.
int methodItem(std::int32_t method)
{
    for (std::size_t i = 0; i < kItemMethod.size(); ++i) {
        if (kItemMethod[i] == method) {
            return static_cast<int>(i);
        }
    }
    // A stored method that none of the items stands for, as a settings value may be; onInit passes
    // the -1 on as the index to select.
    return -1;
}

} // namespace

// Depends on nothing but its two arguments, so the label set when the dialog opens and the one set
// while a bar moves cannot differ for the same position.
std::string optionsTrackbarLabel(int trackbarId, int position)
{
    const TrackbarRow* row = trackbarRow(trackbarId);
    if (row == nullptr) {
        return {};
    }
    boost::format text(row->format);
    switch (trackbarId) {
    case IDC_OPTIONS_MEDIAN:
        // The same formula as the row's `write`: position 5 shows 11 and stores 11, and reading 11
        // back gives 11 / 2 = 5. An even stored count such as 10 also reads as 5 and is shown as
        // 11.
        text % (2 * position + 1);
        break;
    case IDC_OPTIONS_FIXATION_DURATION:
    case IDC_OPTIONS_VALID_GOOD_MEAN:
    case IDC_OPTIONS_VALID_GOOD_WORST:
    case IDC_OPTIONS_VALID_FAIR_MEAN:
    case IDC_OPTIONS_VALID_FAIR_WORST:
        // These bars count in tenths. Dividing by 10.0 rather than 10 keeps the fraction and feeds
        // the pattern a double: position 5 shows 0.5, where integer division would give 0.
        text % (position / 10.0);
        break;
    default:
        // For the other bars the position is the value shown, so 36 gives "Threshold [36]".
        text % position;
        break;
    }
    return text.str();
}

// Just keeps the reference; the settings are first read in onInit, when the controls are filled.
OptionsDialog::OptionsDialog(platform::WindowHandle owner, LiveSettings& settings)
    : platform::Dialog(*findDialogTemplate(IDD_OPTIONS), owner), live(settings)
{
}

// Fills the controls from the settings and writes none itself. A stored value outside a bar's
// range is therefore shown clamped but not corrected here.
void OptionsDialog::onInit()
{
    // One copy of the groups serves the whole method, so every control but none of the later
    // handlers shows the state of this single read.
    const LiveGroups now = live.all();
    const ImgProc_Parameter& img = now.imgProc;
    const Output_Parameter& out = now.output;
    const Calibration_Parameter& cal = now.calibration;
    const platform::WindowHandle self = handle();

    for (const TrackbarRow& row : kTrackbars) {
        DlgControl bar;
        // The row turns the setting into a position before the bar gets it: a median of 11 samples
        // becomes 5, and a duration of 0.5 seconds becomes 5 tenths.
        attachTrackbar(bar, self, row.id, row.span.low, row.span.high, row.position(img, out, cal),
                       row.ticks, row.page);
        // The label shows where the track bar is, which for a stored value outside the
        // range is the end it was clamped to.
        DlgControl label;
        attachControl(label, self, row.labelId);
        setText(label, optionsTrackbarLabel(row.id, trackbarPosition(bar)));
    }

    // An unknown mode gives -1, which equals none of the three ids, so the loop below leaves all
    // the buttons unchecked instead of showing a mode that is not in force.
    const int nrButton = out.nr_mode == noise_reduction::None ? IDC_OPTIONS_NR_NONE
                         : out.nr_mode == noise_reduction::MovingAverage
                             ? IDC_OPTIONS_NR_MOVING_AVERAGE
                         : out.nr_mode == noise_reduction::Median ? IDC_OPTIONS_NR_MEDIAN
                                                                  : -1;
    // Each button is set explicitly, on or off, so at most one of them ends up checked.
    for (int id : {IDC_OPTIONS_NR_NONE, IDC_OPTIONS_NR_MEDIAN, IDC_OPTIONS_NR_MOVING_AVERAGE}) {
        platform::setButtonCheck(item(id), id == nrButton);
    }

    DlgControl method;
    attachCombo(method, self, IDC_OPTIONS_METHOD);
    for (const char* text : kMethodItems) {
        addComboItem(method, text);
    }
    // The items have to be in the list before one of them can be selected.
    selectComboIndex(method, methodItem(out.method));

    // The starting state of each check box. It has to agree with the stored value, because a click
    // later inverts that value without looking at the box. The flips are stored as factors, not as
    // bools: 1.0 is unflipped and shows an empty box, -1.0 shows a checked one.
    const std::array<std::pair<int, bool>, 10> boxes{{
        {IDC_OPTIONS_TOP_FITTING, img.IsTopAcquisition},
        {IDC_OPTIONS_BOTTOM_FITTING, img.IsBottomAcquisition},
        {IDC_OPTIONS_EDGE_GLEANING, img.IsGleaningAcquisition},
        {IDC_OPTIONS_MOVING_ROI, img.IsMovingROI},
        {IDC_OPTIONS_PREVIOUS_IMAGE, img.IsUsePreviousImage},
        {IDC_OPTIONS_SMALL_PUPIL, img.IsSmallPupilSearch},
        {IDC_OPTIONS_SAVE, out.IsSave},
        {IDC_OPTIONS_SAVE_DEV, out.IsSaveDev},
        {IDC_OPTIONS_FLIP_H, out.Flip.x != 1.0},
        {IDC_OPTIONS_FLIP_V, out.Flip.y != 1.0},
    }};
    for (const auto& [id, on] : boxes) {
        platform::setButtonCheck(item(id), on);
    }
    // Written as plain digits, the form that applyHistoryMemory can parse again.
    platform::setControlText(item(IDC_OPTIONS_HISTORY_MEMORY), std::to_string(out.HistoryMemoryMB));
}

// Called when the box loses the focus and before either button ends the dialog. It may run twice
// for one entry, which does no more than store the same number again.
void OptionsDialog::applyHistoryMemory()
{
    // Taken when the box loses the focus or the dialog ends, not at each key: a lower
    // limit releases history for good, and "2048" passes through "2" on the way.
    const std::string text = platform::controlText(item(IDC_OPTIONS_HISTORY_MEMORY));
    std::int32_t mb = 0;
    // from_chars accepts neither leading spaces nor a plus sign. Comparing `end` with the end of
    // the text also refuses trailing characters, so "512 MB" fails although 512 was parsed. An
    // empty box or a number too large for 32 bits comes back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
    if (error == std::errc{} && end == text.data() + text.size() &&
        setting_range::HistoryMemoryMB.contains(mb)) {
        live.update([mb](LiveGroups& g) { g.output.HistoryMemoryMB = mb; });
    } else {
        // The value is read from the live settings again, not taken from the copy onInit made,
        // since an earlier entry may have changed it.
        platform::setControlText(item(IDC_OPTIONS_HISTORY_MEMORY),
                                 std::to_string(live.output().HistoryMemoryMB));
    }
}

// Reads and writes the field within a single update call, so the inversion works on the value the
// settings hold at that moment and not on a copy taken earlier.
void OptionsDialog::toggle(bool ImgProc_Parameter::*field)
{
    live.update([field](LiveGroups& g) { g.imgProc.*field = !(g.imgProc.*field); });
}

// The same for the output group; the compiler picks the overload by the struct the member pointer
// belongs to.
void OptionsDialog::toggle(bool Output_Parameter::*field)
{
    live.update([field](LiveGroups& g) { g.output.*field = !(g.output.*field); });
}

void OptionsDialog::onCommand(int id, int code)
{
    // The check boxes toggle the stored value rather than read the box: both start
    // equal, and each click changes both.
    const bool clicked = code == platform::notify::ButtonClicked;
    switch (id) {
    case IDOK:
        if (clicked) {
            // The box is read before the dialog ends, so a number still being typed counts as
            // well.
            applyHistoryMemory();
            end(1);
        }
        break;
    case IDCANCEL:
        if (clicked) {
            // Cancel takes the number too. Nothing is rolled back here, because the other changes
            // were already live when they were made.
            applyHistoryMemory();
            end(0);
        }
        break;
    case IDC_OPTIONS_HISTORY_MEMORY:
        // Just the loss of focus counts; the notifications sent while typing fall through without
        // effect.
        if (code == platform::notify::EditKillFocus) {
            applyHistoryMemory();
        }
        break;
    case IDC_OPTIONS_TOP_FITTING:
        toggle(&ImgProc_Parameter::IsTopAcquisition);
        break;
    case IDC_OPTIONS_BOTTOM_FITTING:
        toggle(&ImgProc_Parameter::IsBottomAcquisition);
        break;
    case IDC_OPTIONS_EDGE_GLEANING:
        toggle(&ImgProc_Parameter::IsGleaningAcquisition);
        break;
    case IDC_OPTIONS_MOVING_ROI:
        toggle(&ImgProc_Parameter::IsMovingROI);
        break;
    case IDC_OPTIONS_PREVIOUS_IMAGE:
        toggle(&ImgProc_Parameter::IsUsePreviousImage);
        break;
    case IDC_OPTIONS_SMALL_PUPIL:
        toggle(&ImgProc_Parameter::IsSmallPupilSearch);
        break;
    case IDC_OPTIONS_SAVE:
        toggle(&Output_Parameter::IsSave);
        break;
    case IDC_OPTIONS_SAVE_DEV:
        toggle(&Output_Parameter::IsSaveDev);
        break;
    case IDC_OPTIONS_FLIP_H:
        // Changing the sign keeps the factor's size: 1.0 becomes -1.0, and a second click restores
        // 1.0.
        live.update([](LiveGroups& g) { g.output.Flip.x *= -1.0; });
        break;
    case IDC_OPTIONS_FLIP_V:
        live.update([](LiveGroups& g) { g.output.Flip.y *= -1.0; });
        break;
    case IDC_OPTIONS_NR_NONE:
    case IDC_OPTIONS_NR_MEDIAN:
    case IDC_OPTIONS_NR_MOVING_AVERAGE:
        // One handler serves the three radio buttons, and the id that arrives decides the mode.
        // The window lengths in me_num and mv_num stay as they are, so switching modes loses
        // neither.
        if (clicked) {
            const std::int32_t mode = id == IDC_OPTIONS_NR_NONE ? noise_reduction::None
                                      : id == IDC_OPTIONS_NR_MEDIAN
                                          ? noise_reduction::Median
                                          : noise_reduction::MovingAverage;
            live.update([mode](LiveGroups& g) { g.output.nr_mode = mode; });
        }
        break;
    case IDC_OPTIONS_METHOD:
        if (code == platform::notify::ComboSelectionChange) {
            const int index = platform::comboIndex(item(IDC_OPTIONS_METHOD));
            // Guards the array access below: an index outside the list, such as a negative one,
            // changes nothing.
            if (index >= 0 && index < static_cast<int>(kItemMethod.size())) {
                const std::int32_t method = kItemMethod[static_cast<std::size_t>(index)];
                live.update([method](LiveGroups& g) { g.output.method = method; });
            }
        }
        break;
    default:
        break;
    }
}

// Receives the new position while a bar is moved; the label and the setting are both derived from
// it. Position 5 of the fixation duration shows 0.5 and stores 0.5 seconds.
void OptionsDialog::onTrackbar(int id, int position)
{
    const TrackbarRow* row = trackbarRow(id);
    if (row == nullptr) {
        return;
    }
    platform::setControlText(item(row->labelId), optionsTrackbarLabel(id, position));
    // The row's `write` sets its one field inside the update, so the rest of the three groups
    // keeps what it holds, including values changed since the dialog opened.
    live.update([row, position](LiveGroups& g) {
        row->write(g.imgProc, g.output, g.calibration, position);
    });
}

// The dialog lives on this stack frame; `settings` has to outlive the call, as the dialog holds a
// reference to it.
int runOptions(platform::WindowHandle owner, LiveSettings& settings)
{
    OptionsDialog dialog(owner, settings);
    return dialog.run();
}

} // namespace ocu
