// The Windows VST3, run under Wine, must shape a file exactly as kem19-render does
// on Linux: the same engine, compiled by the other platform's compiler.

#include "Audio.h"
#include "HostedFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
// Written by render_reference.py before this runs: the input, and kem19-render's output.
const juce::File folder (KEM19_RENDER_DIR);
constexpr int blockSize = 512; // kem19-render's default

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return audio;
}

TEST (LinuxRender, TheWindowsVst3ShapesAFileBitForBitAsKem19RenderOnLinux)
{
    double rate = 0, expectedRate = 0;
    const auto input = readWav (folder.getChildFile ("noise.wav"), rate);
    const auto expected = readWav (folder.getChildFile ("kem19-render.wav"), expectedRate);
    ASSERT_EQ (rate, expectedRate);
    ASSERT_EQ (input.getNumSamples(), expected.getNumSamples());

    testsupport::Host host (testsupport::vst3);
    ASSERT_TRUE (host.found());
    auto plugin = host.load (rate, blockSize);
    ASSERT_NE (plugin, nullptr) << host.error();

    // The settings render_reference.py gave kem19-render, as a host sets them.
    TessalyAudioProcessor ranges;
    for (auto [id, plain] : { std::pair { "frequencyHz", 100.0f }, std::pair { "boostDb", 10.0f } })
    {
        auto* p = host.find (*plugin, id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (ranges.parameters.getParameter (id)->convertTo0to1 (plain));
    }
    plugin->prepareToPlay (rate, blockSize);
    const auto output = testsupport::render (*plugin, input, blockSize);
    plugin->releaseResources();

    EXPECT_EQ (testsupport::maxDifference (output, expected), 0.0f)
        << "over " << input.getNumSamples() << " frames of " << input.getNumChannels() << " channels";
    EXPECT_GT (testsupport::maxDifference (output, input), 0.01f) << "the settings must shape the noise";
}
} // namespace
