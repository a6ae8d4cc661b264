// SPDX-License-Identifier: GPL-3.0-or-later
// The DAC Settings dialog over simulated boards: the board list and its fallback, the
// failure mode applied at once, the track bars with their scales and texts, the
// half-mode box, and the dialog that never shows without a board.
#include "output/analog/dialogs/dac_settings_dialog.h"

#include "output/analog/dac_output.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/recording_message_sink.h"
#include "platform/ui/dialog.h"
#include "resources/resource_ids.h"
#include "tests/support/qt_environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace ocu {
namespace {

using Board = platform::SimulatedAioBoard;

// The first device keeps the defaults of Board::Device, which the tests below rely on: name
// "AIO000", type "SIM-AO16-4" and a top code of 65535. Changing those defaults breaks the expected
// texts and codes here.
std::vector<Board::Device> twoBoards()
{
    Board::Device first;
    Board::Device second;
    second.name = "AIO001";
    second.type = "SIM-AO12-4";
    second.resolutionBits = 12;
    return {first, second};
}

// The cast is unchecked, so `id` must name a track bar: any other kind of widget gives undefined
// behaviour instead of a null pointer. The same holds for the casts in combo(), label() and
// pressOk().
QSlider* slider(QWidget* dialog, int id)
{
    return static_cast<QSlider*>(platform::dialogItem(dialog, id));
}

QComboBox* combo(QWidget* dialog, int id)
{
    return static_cast<QComboBox*>(platform::dialogItem(dialog, id));
}

std::string label(QWidget* dialog, int id)
{
    return static_cast<QLabel*>(platform::dialogItem(dialog, id))->text().toStdString();
}

// Picks item `index` of a drop-down list as the operator does.
void pick(QWidget* dialog, int id, int index)
{
    QComboBox* c = combo(dialog, id);
    c->setCurrentIndex(index);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the signal is
    // sent by hand. Without it, a handler connected to activated() would not run.
    emit c->activated(index);
}

void pressOk(QWidget* dialog)
{
    QTest::mouseClick(static_cast<QPushButton*>(platform::dialogItem(dialog, res::IDOK)),
                      Qt::LeftButton);
}

class DacSettingsTest : public ::testing::Test
{
protected:
    testing::RecordingMessageSink messages;
    Board board{twoBoards()};
    // Carries values both ways: a test sets fields before run() to play the stored settings, and
    // reads them afterwards to see what the dialog stored.
    Dac_Parameter params;

    // Runs the dialog, acting on it from inside; true when it was shown. `afterListing`
    // runs once the boards are listed, before the dialog opens one.
    bool run(std::function<void(QWidget*)> act, std::function<void()> afterListing = {})
    {
        bool shown = false;
        DacOutput dac(board, params, messages);
        if (afterListing) {
            afterListing();
        }
        // Must be set up before runDacSettings, which does not return while the dialog is up.
        // Capturing by reference works because the locals of run() live until that call is over.
        testing::whenModal([&](QWidget* dialog) {
            shown = true;
            act(dialog);
            // Pressed here for every test, so `act` must leave the dialog open. Without this click
            // the dialog would stay up and run() would not return.
            pressOk(dialog);
        });
        const bool result = runDacSettings(nullptr, dac, params);
        EXPECT_EQ(result, shown);
        return shown;
    }
};

TEST_F(DacSettingsTest, ListsTheBoardsByNameAndFallsBackToTheFirst)
{
    // The defaults name a board that is not attached: the first is used and stored.
    std::vector<std::string> items;
    // No listed board has index -1, so a callback that failed to set this could not pass the check
    // for 0 below.
    int selected = -1;
    ASSERT_TRUE(run([&](QWidget* dialog) {
        QComboBox* boards = combo(dialog, res::IDC_DAC_BOARD);
        for (int i = 0; i < boards->count(); ++i) {
            items.push_back(boards->itemText(i).toStdString());
        }
        selected = boards->currentIndex();
        // Read while the dialog is up, because the DacOutput is a local of run() and is already
        // destroyed when run() returns.
        EXPECT_TRUE(board.output(0).open);
        EXPECT_FALSE(board.output(1).open);
    }));
    EXPECT_EQ(items, (std::vector<std::string>{"AIO000 SIM-AO16-4", "AIO001 SIM-AO12-4"}));
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(params.name, L"AIO000");
    EXPECT_EQ(params.model, L"SIM-AO16-4");
}

TEST_F(DacSettingsTest, OpensTheStoredBoardAndAnotherOneWhenPicked)
{
    // Name and type match the second device of twoBoards(), so index 1 is expected instead of the
    // fallback to 0.
    params.name = L"AIO001";
    params.model = L"SIM-AO12-4";
    int selected = -1;
    bool secondOpenAtStart = false;
    ASSERT_TRUE(run([&](QWidget* dialog) {
        selected = combo(dialog, res::IDC_DAC_BOARD)->currentIndex();
        secondOpenAtStart = board.output(1).open;
        pick(dialog, res::IDC_DAC_BOARD, 0);
        // The pick closed the first choice and opened the other.
        EXPECT_FALSE(board.output(1).open);
        EXPECT_TRUE(board.output(0).open);
    }));
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(secondOpenAtStart);
    // The choice is stored.
    EXPECT_EQ(params.name, L"AIO000");
    EXPECT_EQ(params.model, L"SIM-AO16-4");
    EXPECT_TRUE(messages.shown().empty());
}

TEST_F(DacSettingsTest, ABoardThatCannotOpenShowsTheErrorAndTheDialogStays)
{
    bool visibleAfterError = false;
    bool secondOpened = false;
    // Board 0 starts refusing only after the DacOutput is built, so it is still listed and just
    // its opening fails. The default params name no attached board, so the dialog falls back to
    // this very board. The later pick of board 1 must add no second message.
    ASSERT_TRUE(run(
        [&](QWidget* dialog) {
            visibleAfterError = dialog->isVisible();
            pick(dialog, res::IDC_DAC_BOARD, 1);
            secondOpened = board.output(1).open;
        },
        [&] { board.setRefusesInit(0, true); }));
    EXPECT_TRUE(visibleAfterError);
    const auto shown = messages.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "ERROR");
    EXPECT_EQ(shown[0].text, "DAConvert Error");
    EXPECT_TRUE(secondOpened);
}

TEST_F(DacSettingsTest, AFailureModeChosenIsAppliedToTheOutputsAtOnce)
{
    params.failuremode = L"HOLD";
    struct Step
    {
        int index;
        std::wstring mode;
        std::int32_t code; // on every channel, or -1: nothing written
    };
    std::vector<std::array<std::int32_t, 4>> codes;
    std::vector<std::int64_t> writes;
    int selectedAtStart = -1;
    ASSERT_TRUE(run([&](QWidget* dialog) {
        selectedAtStart = combo(dialog, res::IDC_DAC_FAILURE_MODE)->currentIndex();
        // HOLD comes last so that it follows a known write, the zeros of MIN. The list order
        // differs from the pick order: index 0 is MAX and index 1 is ZERO.
        for (int index : {1, 0, 2, 3}) {
            pick(dialog, res::IDC_DAC_FAILURE_MODE, index);
            codes.push_back(board.output(0).codes);
            writes.push_back(board.output(0).writeCount);
        }
    }));
    EXPECT_EQ(selectedAtStart, 3); // "HOLD"
    using Codes = std::array<std::int32_t, 4>;
    ASSERT_EQ(codes.size(), 4u);
    // 0 V is the middle of the -10 to +10 V range: 65535 / 2 = 32767.5, cut to 32767.
    EXPECT_EQ(codes[0], (Codes{32767, 32767, 32767, 32767})); // ZERO
    EXPECT_EQ(codes[1], (Codes{65535, 65535, 65535, 65535})); // MAX
    EXPECT_EQ(codes[2], (Codes{0, 0, 0, 0}));                 // MIN
    // HOLD writes nothing: the board keeps the last values.
    EXPECT_EQ(codes[3], codes[2]);
    // Equal codes alone would not prove this, since writing the same values again looks the same;
    // the write count does.
    EXPECT_EQ(writes[3], writes[2]);
    EXPECT_EQ(writes[1], writes[0] + 1);
    EXPECT_EQ(params.failuremode, L"HOLD");
}

TEST_F(DacSettingsTest, TrackBarsShowTheirFieldsScaledAndRewriteTheirTexts)
{
    // The defaults: pixel 50 / 50 %, 10 px/V; camera and object 0 / 0 deg, 6 deg/V;
    // pupil 0 V, 32 px/V.
    struct Expect
    {
        int bar;
        int position;
        int text;
        std::string initial;
    };
    // Bars hold integers, so positions and the deg/volt amplitudes are stored in tenths: 50.0 % is
    // 500 and 6.0 deg/volt is 60. The pixel/volt amplitudes are not scaled: 32 stays 32.
    const std::vector<Expect> initial = {
        {res::IDC_DAC_PIXEL_H, 500, res::IDC_DAC_PIXEL_POSITION_TEXT,
         "0 volt position (H,V)=(50.0, 50.0) [%]"},
        {res::IDC_DAC_PIXEL_V, 500, res::IDC_DAC_PIXEL_POSITION_TEXT,
         "0 volt position (H,V)=(50.0, 50.0) [%]"},
        {res::IDC_DAC_PIXEL_AMP, 10, res::IDC_DAC_PIXEL_AMP_TEXT, "Amplitude 10 [pixel/volt]"},
        {res::IDC_DAC_CAM_H, 0, res::IDC_DAC_CAM_POSITION_TEXT,
         "0 volt position (H,V)=(0.0, 0.0) [deg]"},
        {res::IDC_DAC_CAM_AMP, 60, res::IDC_DAC_CAM_AMP_TEXT, "Amplitude 6.0 [deg/volt]"},
        {res::IDC_DAC_OBJ_V, 0, res::IDC_DAC_OBJ_POSITION_TEXT,
         "0 volt position (H,V)=(0.0, 0.0) [deg]"},
        {res::IDC_DAC_OBJ_AMP, 60, res::IDC_DAC_OBJ_AMP_TEXT, "Amplitude 6.0 [deg/volt]"},
        {res::IDC_DAC_PUPIL, 0, res::IDC_DAC_PUPIL_TEXT, "0 pixel position 0.0 [volt]"},
        {res::IDC_DAC_PUPIL_AMP, 32, res::IDC_DAC_PUPIL_AMP_TEXT, "Amplitude 32 [pixel/volt]"},
    };
    struct Move
    {
        int bar;
        int position;
        int text;
        std::string after;
    };
    // After a move the pixel and camera texts read "(H, v)" instead of "(H,V)", and the pixel/volt
    // amplitudes are padded to three characters, so 7 gets two extra spaces and 100 none. These
    // differences are expected, so do not even them out.
    const std::vector<Move> moves = {
        {res::IDC_DAC_PIXEL_H, 255, res::IDC_DAC_PIXEL_POSITION_TEXT,
         "0 volt position (H, v)=(25.5, 50.0) [%]"},
        {res::IDC_DAC_PIXEL_AMP, 7, res::IDC_DAC_PIXEL_AMP_TEXT, "Amplitude   7 [pixel/volt]"},
        {res::IDC_DAC_CAM_V, -125, res::IDC_DAC_CAM_POSITION_TEXT,
         "0 volt position (H, v)=(0.0, -12.5) [deg]"},
        {res::IDC_DAC_CAM_AMP, 25, res::IDC_DAC_CAM_AMP_TEXT, "Amplitude 2.5 [deg/volt]"},
        // The object pair keeps its initial form.
        {res::IDC_DAC_OBJ_H, 900, res::IDC_DAC_OBJ_POSITION_TEXT,
         "0 volt position (H,V)=(90.0, 0.0) [deg]"},
        {res::IDC_DAC_OBJ_AMP, 1, res::IDC_DAC_OBJ_AMP_TEXT, "Amplitude 0.1 [deg/volt]"},
        {res::IDC_DAC_PUPIL, -35, res::IDC_DAC_PUPIL_TEXT, "0 pixel position -3.5 [volt]"},
        {res::IDC_DAC_PUPIL_AMP, 100, res::IDC_DAC_PUPIL_AMP_TEXT, "Amplitude 100 [pixel/volt]"},
    };
    ASSERT_TRUE(run([&](QWidget* dialog) {
        // All initial texts are checked before the first move, because the H and V bars of a pair
        // share one label and moving either rewrites it.
        for (const Expect& e : initial) {
            SCOPED_TRACE(e.bar);
            EXPECT_EQ(slider(dialog, e.bar)->value(), e.position);
            EXPECT_EQ(label(dialog, e.text), e.initial);
        }
        EXPECT_EQ(slider(dialog, res::IDC_DAC_CAM_H)->minimum(), -900);
        EXPECT_EQ(slider(dialog, res::IDC_DAC_CAM_H)->maximum(), 900);
        EXPECT_EQ(slider(dialog, res::IDC_DAC_PIXEL_AMP)->minimum(), 1);
        EXPECT_EQ(label(dialog, res::IDC_DAC_RANGE_TEXT), "Output voltage [V] -10 <-> +10");
        for (const Move& m : moves) {
            SCOPED_TRACE(m.bar);
            // QSlider reports a change only when the value differs, so each position in `moves`
            // must differ from the bar's starting one, or the text would not be rewritten.
            slider(dialog, m.bar)->setValue(m.position); // as a drag would
            EXPECT_EQ(label(dialog, m.text), m.after);
        }
        // A click toggles the box, so IsHalf ends true only because it starts unticked by default.
        QTest::mouseClick(static_cast<QCheckBox*>(platform::dialogItem(dialog, res::IDC_DAC_HALF)),
                          Qt::LeftButton);
    }));
    // Moved bars are divided back by their scale: 255 gives 25.5 and -125 gives -12.5. pixel_v was
    // not moved and keeps 50.0.
    EXPECT_DOUBLE_EQ(params.pixel_h, 25.5);
    EXPECT_DOUBLE_EQ(params.pixel_v, 50.0);
    EXPECT_DOUBLE_EQ(params.pixel_amp, 7.0);
    EXPECT_DOUBLE_EQ(params.cam_v, -12.5);
    EXPECT_DOUBLE_EQ(params.cam_amp, 2.5);
    EXPECT_DOUBLE_EQ(params.obj_h, 90.0);
    EXPECT_DOUBLE_EQ(params.obj_amp, 0.1);
    EXPECT_DOUBLE_EQ(params.pupil, -3.5);
    EXPECT_DOUBLE_EQ(params.pupil_amp, 100.0);
    EXPECT_TRUE(params.IsHalf);
}

TEST_F(DacSettingsTest, LoadedValuesKeepTheirPrecisionUntilTheirBarMoves)
{
    params.pixel_v = 33.37;
    params.cam_amp = 250.0; // beyond the bar: the bar stops at 100
    params.IsHalf = true;
    int camAmpPosition = 0;
    int pixelVPosition = 0;
    bool halfShown = false;
    ASSERT_TRUE(run([&](QWidget* dialog) {
        camAmpPosition = slider(dialog, res::IDC_DAC_CAM_AMP)->value();
        pixelVPosition = slider(dialog, res::IDC_DAC_PIXEL_V)->value();
        halfShown =
            static_cast<QCheckBox*>(platform::dialogItem(dialog, res::IDC_DAC_HALF))->isChecked();
        // The label is made from the field, not from the bar: 33.37 prints as 33.4, while the bar
        // position 333 would give 33.3.
        EXPECT_EQ(label(dialog, res::IDC_DAC_PIXEL_POSITION_TEXT),
                  "0 volt position (H,V)=(50.0, 33.4) [%]");
    }));
    EXPECT_EQ(camAmpPosition, 100);
    // 33.37 * 10 = 333.7 is cut to 333, not rounded to 334.
    EXPECT_EQ(pixelVPosition, 333);
    EXPECT_TRUE(halfShown);
    // OK must not read unmoved bars back: that would turn 33.37 into 33.3 and 250.0 into 10.0.
    EXPECT_DOUBLE_EQ(params.pixel_v, 33.37);
    EXPECT_DOUBLE_EQ(params.cam_amp, 250.0);
}

TEST(DacSettingsDialog, WithoutABoardItClosesAtOnceAndOpensNothing)
{
    testing::RecordingMessageSink messages;
    Board none{std::vector<Board::Device>{}};
    Dac_Parameter params;
    DacOutput dac(none, params, messages);
    // A dialog that showed would block: the guard closes it and fails.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal window appeared";
            w->close();
        }
    });
    // The timer fires only while an event loop runs, as in a modal dialog. It repeats, so a second
    // window would be closed too.
    guard.start(500);
    EXPECT_FALSE(runDacSettings(nullptr, dac, params));
    EXPECT_FALSE(dac.isOpen());
    // The default name survives: with no board to fall back to, nothing is stored.
    EXPECT_EQ(params.name, L"DAC_BOARD_001");
    EXPECT_TRUE(messages.shown().empty());
}

} // namespace
} // namespace ocu
