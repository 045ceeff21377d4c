#pragma once

#include "Configuration.h"

#include <vector>

// The magnitude response of a set of settings, measured through the processor
// itself (not computed from the filter design), so that it shows exactly what
// the plug-in does: boost curve, cross-fade, output level and bypass included.
namespace kem19render
{
struct ResponsePoint
{
    double frequencyHz;
    double gainDb;
};

constexpr double responseSampleRate = 48000.0; // the only rate at which kem19 shapes
constexpr int responsePointsPerOctave = 48;

// 20 Hz to 20 kHz (or below the Nyquist frequency of a lower rate), log-spaced at
// responsePointsPerOctave. At another rate than 48 kHz: what a render with
// --resample does to a file at that rate.
std::vector<ResponsePoint> measureResponse (const Configuration& configuration, int blockSize,
                                            double sampleRate = responseSampleRate);

// "frequency_hz,gain_db", then one row per point.
void writeResponseCsv (const std::vector<ResponsePoint>& points, juce::OutputStream& out);

// dB against log frequency with grid, axis labels and the settings as title, as a PNG.
juce::Result writeResponsePng (const std::vector<ResponsePoint>& points, const juce::String& settingsText,
                               double frequencyHz, juce::OutputStream& out);

// "max +10.04 dB at 88.2 Hz, min -5.90 dB at 36.1 Hz"
juce::String summariseResponse (const std::vector<ResponsePoint>& points);
} // namespace kem19render
