// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated eye: a 3D eye model, a reproducible scenario of fixations, saccades,
// blinks and pupil changes, and a renderer of 8-bit infrared eye images with exact
// ground truth. Usable on its own (detector tests, benchmarks) and by the simulated
// camera, which renders it in its producer thread.
#pragma once

#include <cstdint>
#include <vector>

namespace ocu::platform {

// Geometry and appearance of the eye, in sensor pixels and grey levels at nominal
// exposure (ExposureTime 1000 us, Gain 0 dB, BlackLevel 0, Gamma 1). Coordinates: x to
// the right, y downwards; pixel (i, j) is sampled at coordinate (i, j), so the centre
// of the top-left pixel is (0, 0). The defaults fit the 1440 x 1080 sensor with the eye
// in its middle. Every length scales together through scaled().
struct EyeScene
{
    // Image of the eyeball's rotation centre, and the radius of the sphere on which the
    // pupil disc sits: pupil centre = centre + radius * (x, y) for the unit eye vector
    // (x, y, z), z towards the camera (orthographic view).
    double eyeballCenterX = 720.0;
    double eyeballCenterY = 540.0;
    double eyeballRadius = 200.0;
    double irisRadius = 105.0;    // iris disc, concentric with the pupil disc
    double pupilRadiusMin = 22.0; // the scenario varies the pupil between these
    double pupilRadiusMax = 40.0;
    // The corneal reflection: centre = eyeball centre + offset + reflectionRadiusOfTravel
    // * (x, y). It travels less than the pupil, so pupil minus reflection follows gaze.
    double reflectionOffsetX = 12.0;
    double reflectionOffsetY = 30.0;
    double reflectionTravel = 90.0;
    double reflectionRadius = 5.0;
    // Lids: parabolas between the corners at eyeball centre x +- lidHalfWidth, y =
    // eyeball centre y + lidCornerY. Apex heights are relative to the eyeball centre when
    // looking straight ahead; the upper lid follows vertical gaze more than the lower.
    double lidHalfWidth = 260.0;
    double lidCornerY = 10.0;
    double upperLidApex = -64.0;
    double lowerLidApex = 72.0;
    double upperLidFollow = 0.35; // fraction of the pupil's vertical travel
    double lowerLidFollow = 0.15;
    // Grey levels (radiance at nominal exposure; the reflection saturates).
    double pupilGrey = 18.0;
    double irisGreyInner = 54.0;
    double irisGreyOuter = 66.0;
    double scleraGrey = 185.0;
    double skinGrey = 150.0;
    double lidEdgeGrey = 95.0;
    double reflectionGrey = 700.0;
    // Edge softness (half-width of the blend, pixels): the optics' slight blur.
    double pupilEdgeBlur = 0.9;
    double irisEdgeBlur = 3.0;
    double lidEdgeBlur = 1.2;
    // Grey level of the darkest upper lashes, drawn as strands about 3 pixels apart in
    // the band between the upper lid's edge and the skin; below 0 the band is plain
    // lidEdgeGrey. A dark value gives dark lashes or mascara, which lie along a closed
    // eye.
    double lashGrey = -1.0;
    // The eyeball's radius in millimetres: with eyeballRadius it fixes the picture's
    // scale (sensor pixels per millimetre), so pupil sizes have a true value in mm.
    double eyeballRadiusMm = 12.0;
    // Above 0 the scene is an artificial pupil instead of the eye: a flat black disk
    // of this diameter in mm, facing the camera where the pupil is when the eye looks
    // straight at it (the eye's distance), on a plain card of the iris's grey.
    double diskDiameterMm = 0.0;

    // Sensor pixels per millimetre of the eye.
    double pixelsPerMm() const { return eyeballRadius / eyeballRadiusMm; }

    // The same scene with every length (and the centre) multiplied by factor.
    EyeScene scaled(double factor) const;
};

// The eye at one moment: what the scenario produces, or what a test sets by hand.
struct EyeState
{
    double gazeHDeg = 0.0;     // atan2(x, z) of the eye vector: positive to the image right
    double gazeVDeg = 0.0;     // atan2(y, z): positive towards the image bottom
    double pupilRadius = 30.0; // sensor pixels
    double lidOpening = 1.0;   // 1 open, 0 fully closed (blink)
    double headDx = 0.0;       // head drift, sensor pixels, moves the whole eye
    double headDy = 0.0;
    // Moves the corneal reflection, sensor pixels (for instance onto the pupil edge).
    double reflectionShiftX = 0.0;
    double reflectionShiftY = 0.0;
    // Defocus: sensor pixels added to the blur half-width of every edge (pupil, iris,
    // lids, reflection). Symmetric about each edge, so the truth stays exact.
    double defocusPx = 0.0;
};

// The part of the sensor that is read out. Offsets are in output pixels (after binning),
// as the camera's OffsetX and OffsetY nodes count them.
struct RenderRegion
{
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::int32_t offsetX = 400;
    std::int32_t offsetY = 300;
    std::int32_t binningH = 1;
    std::int32_t binningV = 1;
};

// How the sensor turns radiance into grey levels.
struct SensorResponse
{
    double exposureUs = 1000.0;     // brightness scales with exposure / 1000 us
    double gainDb = 0.0;            // multiplies signal and noise
    double blackLevelPercent = 0.0; // adds blackLevel * 2.55 grey levels
    double gamma = 1.0;             // out = 255 * (in / 255)^(1 / gamma)
    bool noise = true;              // read and shot noise, seeded per frame
};

// What was drawn, in the output region's pixel coordinates (offsets and binning
// applied). The pupil values are those of the drawn ellipse: its edge is blurred
// symmetrically about it, so they are exact for the picture, also when a lid covers
// part of the pupil.
struct EyeTruth
{
    double timeSeconds = 0.0;
    double gazeHDeg = 0.0;
    double gazeVDeg = 0.0;
    double eyeVector[3] = {0.0, 0.0, 1.0}; // unit (x, y, z), z towards the camera
    double pupilCenterX = 0.0;
    double pupilCenterY = 0.0;
    double pupilMajor = 0.0; // semi-axes
    double pupilMinor = 0.0;
    double pupilAngleRad = 0.0; // direction of the major axis from +x towards +y, [0, pi)
    double reflectionCenterX = 0.0;
    double reflectionCenterY = 0.0;
    double reflectionRadius = 0.0;     // horizontal radius
    bool reflectionVisible = false;    // its centre lies between the lids
    bool eyeOpen = false;              // the pupil centre lies between the lids
    bool pupilCutByLid = false;        // some of the pupil's outline is under a lid
    double pupilVisibleFraction = 0.0; // share of the pupil's area between the lids
    double lidOpening = 1.0;
    double eyeballCenterX = 0.0;
    double eyeballCenterY = 0.0;
    double eyeballRadius = 0.0; // horizontal pixels of the output region
    // Millimetres per horizontal output pixel, and the pupil's true diameter in mm
    // (the disk's in the artificial-pupil scene, whose disk the pupil values describe).
    double mmPerPixel = 0.0;
    double pupilDiameterMm = 0.0;
};

// Geometry only: the truth for a state and region, without drawing.
EyeTruth eyeTruth(const EyeScene& scene, const EyeState& state, const RenderRegion& region);

// Draws region.width x region.height bytes, rows of `stride` bytes, into pixels and
// returns the truth (timeSeconds left 0). Allocates nothing; thread-safe. The same
// noiseSeed gives the same noise.
EyeTruth renderEye(const EyeScene& scene, const EyeState& state, const RenderRegion& region,
                   const SensorResponse& sensor, std::uint64_t noiseSeed, std::uint8_t* pixels,
                   std::int32_t stride);

struct EyeScenarioOptions
{
    std::uint64_t seed = 1;
    EyeScene scene{};
    double headDriftPx = 0.0; // amplitude of the slow head drift; 0 keeps the head still
};

// A reproducible scenario: fixations on a 3 x 3 grid of targets (gaze -15, 0, +15
// degrees each way) in a seeded order, with saccades between them, blinks every few
// seconds, a slowly varying pupil and an optional slow head drift. Determined by the
// options alone; it repeats after one hour. Immutable after construction, so one
// object may serve several threads.
class SimulatedEye
{
public:
    explicit SimulatedEye(const EyeScenarioOptions& scenarioOptions = {});

    const EyeScenarioOptions& options() const { return opts; }

    // The eye at a time since the scenario began, seconds.
    EyeState stateAt(double seconds) const;
    EyeTruth truthAt(double seconds, const RenderRegion& region) const;

    // Renders the scenario at a time (rows of region.width bytes) and returns the truth
    // with timeSeconds set. Noise is seeded from the options' seed and the time.
    EyeTruth renderAt(double seconds, const RenderRegion& region, std::uint8_t* pixels,
                      const SensorResponse& sensor = {}) const;
    // Frame n of a camera running at frameRateHz: time n / frameRateHz.
    EyeTruth renderFrame(std::int64_t frameIndex, double frameRateHz, const RenderRegion& region,
                         std::uint8_t* pixels, const SensorResponse& sensor = {}) const;

    static constexpr double kDurationSeconds = 3600.0;

private:
    struct GazeSegment
    {
        double start = 0.0; // seconds
        double end = 0.0;
        double fromH = 0.0, fromV = 0.0; // degrees at start
        double toH = 0.0, toV = 0.0;     // degrees at end
        bool saccade = false;
    };
    struct Blink
    {
        double start = 0.0;
    };

    EyeScenarioOptions opts;
    std::vector<GazeSegment> gaze;
    std::vector<Blink> blinks;
    double pupilPhase[2] = {0.0, 0.0};
    double driftPhase[2] = {0.0, 0.0};
};

} // namespace ocu::platform
