// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/pupil_scale_dialog.h"

#include "platform/kernel/kernel.h"
#include "platform/ui/dialog_helpers.h"
#include "resources/operator_dialogs.h"
#include "resources/resources.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ocu {

namespace {

using namespace res;

// All three numbers go to snprintf whatever the pattern uses, and surplus arguments are ignored.
// The pattern may therefore hold up to three conversions, all for doubles. Text beyond 199
// characters is cut off.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// About a second at the fastest cameras, so that a measurement allocates once.
constexpr std::size_t kExpectedFrames = 2048;

} // namespace

// Returns early when there is no scale to describe; otherwise it gives the scale, where it was
// measured and whether it still applies.
std::string pupilScaleInForceText(const PupilScale& current, const PupilScaleFrame& now)
{
    // The state the eye model button stores while no eyeball is fitted: the source is chosen but
    // has no number yet. The negated comparison also catches nan.
    if (current.source == PupilScaleSource::eyeModel && !(current.mmPerPixel > 0.0)) {
        return "The eye model (the less exact source), from the passive calibration's next\n"
               "eyeball fit; until then the pupil is given in pixels only.";
    }
    if (!current.exists()) {
        return "No pupil scale: the pupil is given in pixels only.";
    }
    std::string text = format("%.5f mm/pixel ", current.mmPerPixel);
    text += current.source == PupilScaleSource::artificialPupil
                ? "from an artificial pupil"
                : "from the eye model (the less exact source)";
    if (!current.date.empty()) {
        text += ", ";
        text += current.date;
    }
    text += "\nMeasured in a " + std::to_string(current.frame.width) + " x " +
            std::to_string(current.frame.height) + " camera region, binning " +
            std::to_string(current.frame.binningH) + " x " + std::to_string(current.frame.binningV);
    // An empty string means that the scale fits the present frame; otherwise the text is the
    // reason it does not.
    const std::string problem = pupilScaleProblem(current, now);
    text += '\n';
    text += problem.empty() ? std::string("Valid for the camera region and binning now.") : problem;
    return text;
}

std::string pupilScaleMeasurementText(const PupilScaleMeasurement& m)
{
    std::string text;
    // A refused measurement can still have a median, which is then shown above the reason.
    if (m.medianAxisPx > 0.0) {
        text = format("Median major axis %.2f pixels, spread %.2f %%", m.medianAxisPx,
                      m.spreadPercent);
        text += " (" + std::to_string(m.framesUsed) + " frames)\n";
    }
    if (m.accepted) {
        text += format("Scale %.5f mm/pixel. OK stores it.", m.scale.mmPerPixel);
    } else {
        text += "Refused: " + m.reason;
    }
    return text;
}

PupilScaleDialog::PupilScaleDialog(platform::WindowHandle owner, PupilScaleDialogLink dialogLink)
    : platform::Dialog(*findDialogTemplate(IDD_PUPIL_SCALE), owner), link(std::move(dialogLink))
{
    // The later clear() keeps this capacity, so repeated measurements reuse it.
    axes.reserve(kExpectedFrames);
}

void PupilScaleDialog::onInit()
{
    platform::setControlText(item(IDC_PUPIL_SCALE_CURRENT),
                             pupilScaleInForceText(link.current, link.frame));
    platform::setControlText(item(IDC_PUPIL_SCALE_RESULT),
                             "Hold the disk where the eye will be, facing the camera, type its "
                             "diameter\nand press Measure.");
    // OK stays disabled until finish gets an accepted result.
    platform::enableControl(item(IDOK), false);
    platform::setControlFocus(item(IDC_PUPIL_SCALE_DIAMETER));
}

void PupilScaleDialog::onCommand(int id, int code)
{
    switch (id) {
    case IDC_PUPIL_SCALE_MEASURE:
        if (code == platform::notify::ButtonClicked && !running) {
            startMeasuring();
        }
        break;
    case IDC_PUPIL_SCALE_DIAMETER:
        // A new diameter asks for a new measurement.
        if (code == platform::notify::EditChange && !running && result.accepted) {
            // Dropping the result also makes the IDOK case refuse, beyond the disabled button.
            // Further keys find nothing accepted and leave the message alone.
            result = {};
            platform::enableControl(item(IDOK), false);
            platform::setControlText(item(IDC_PUPIL_SCALE_RESULT),
                                     "The diameter changed: press Measure again.");
        }
        break;
    case IDOK:
        // Repeats the condition behind the button's state, so an IDOK that arrives some other way
        // stores nothing.
        if (!running && result.accepted && link.store) {
            link.store(result.scale);
            end(1);
        }
        break;
    case IDC_PUPIL_SCALE_EYE_MODEL:
        // The model in place of any disk scale: now when the eyeball is fitted, else
        // with the next fit, which stores it over a scale of this source.
        if (code == platform::notify::ButtonClicked && !running && link.store) {
            // Without a fit the scale may hold no number; source and frame are set either way,
            // which records the choice for the next fit.
            PupilScale model = link.eyeModel ? link.eyeModel() : PupilScale{};
            model.source = PupilScaleSource::eyeModel;
            model.frame = link.frame;
            link.store(model);
            end(1);
        }
        break;
    case IDCANCEL:
        // Stops a running measurement before the dialog ends; a tick still arriving finds
        // `running` false and returns.
        killTimer(kTickTimer);
        running = false;
        end(0);
        break;
    default:
        break;
    }
}

void PupilScaleDialog::startMeasuring()
{
    // The old result goes first, so a refused diameter cannot leave an earlier scale ready for OK.
    result = {};
    platform::enableControl(item(IDOK), false);
    diameterMm = parseEditNumber(platform::controlText(item(IDC_PUPIL_SCALE_DIAMETER)));
    const std::string problem = diskDiameterProblem(diameterMm);
    if (!problem.empty()) {
        result.reason = problem;
        platform::setControlText(item(IDC_PUPIL_SCALE_RESULT), "Refused: " + problem);
        return;
    }
    axes.clear();
    framesSeen = 0;
    // Frames from the next one on: the disk is in view once Measure is pressed.
    nextIndex = link.publishedSequence() + 1;
    // The wait for frames counts from here, so a camera that sends none still ends the
    // measurement.
    lastFrameTicks = platform::performanceCounter();
    running = true;
    platform::enableControl(item(IDC_PUPIL_SCALE_MEASURE), false);
    platform::setControlText(item(IDC_PUPIL_SCALE_RESULT), "Measuring ...");
    setTimer(kTickTimer, kTickMs);
}

// Reads what arrived since the last tick and returns true once a frame lies kMeasureSeconds after
// the first one.
bool PupilScaleDialog::takeNewFrames()
{
    // The smaller bound keeps the loop to samples that are both published and within the history.
    const std::int64_t newest = std::min(link.publishedSequence(), link.history.size() - 1);
    const double perSecond = static_cast<double>(platform::performanceFrequency());
    for (; nextIndex <= newest; ++nextIndex) {
        const auto* s = link.history.find(nextIndex);
        if (s == nullptr) {
            continue; // released before this tick could read it
        }
        lastFrameTicks = platform::performanceCounter();
        // The duration is measured between the frames' own times, not between ticks, so a late
        // timer does not shorten the sample.
        if (framesSeen == 0) {
            firstTicks = s->hostTicks;
        } else if (static_cast<double>(s->hostTicks - firstTicks) >= kMeasureSeconds * perSecond) {
            // The frame that reaches the limit is not counted; it just ends the run.
            return true;
        }
        ++framesSeen;
        // Each counted frame adds one entry, zero when it has no positive axis, so axes and
        // framesSeen grow together. A majorAxis of 20.0 is entered as 40.0.
        axes.push_back(s->pupil.majorAxis > 0.0 ? 2.0 * s->pupil.majorAxis : 0.0);
    }
    return false;
}

void PupilScaleDialog::onTimer(int id)
{
    if (id != kTickTimer || !running) {
        return;
    }
    // Frames are taken before the idle test because they renew lastFrameTicks.
    if (takeNewFrames()) {
        finish();
        return;
    }
    const double idle = static_cast<double>(platform::performanceCounter() - lastFrameTicks) /
                        static_cast<double>(platform::performanceFrequency());
    if (idle >= kNoFramesSeconds) {
        // Frames that came before the stream stopped are still evaluated.
        finish();
        return;
    }
    platform::setControlText(item(IDC_PUPIL_SCALE_RESULT),
                             "Measuring ... " + std::to_string(framesSeen) + " frames");
}

// Both ways a measurement ends, enough time or no more frames, come through here.
void PupilScaleDialog::finish()
{
    killTimer(kTickTimer);
    running = false;
    platform::enableControl(item(IDC_PUPIL_SCALE_MEASURE), true);
    if (framesSeen == 0) {
        result = {};
        result.reason = "No frames arrive from the camera (is the capture paused?)";
    } else {
        result = measureArtificialPupil(axes, framesSeen, diameterMm, link.frame);
    }
    platform::setControlText(item(IDC_PUPIL_SCALE_RESULT), pupilScaleMeasurementText(result));
    // The button follows the same flag that the IDOK case tests.
    platform::enableControl(item(IDOK), result.accepted);
}

// Blocks until the dialog ends; a new scale leaves through link.store, not through the return
// value.
int runPupilScale(platform::WindowHandle owner, PupilScaleDialogLink link)
{
    PupilScaleDialog dialog(owner, std::move(link));
    return dialog.run();
}

} // namespace ocu
