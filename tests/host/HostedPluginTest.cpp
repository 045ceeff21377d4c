// The built plug-in binaries, loaded through JUCE's VST3 and LV2 hosting, must
// present the same identity, parameters and audio as the processor compiled into
// this test; ConformanceTest.cpp takes them through a host's session.

#include "Audio.h"
#include "HostedFormats.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cmath>
#include <memory>
#include <utility>

namespace
{
using testsupport::maxDifference;

// Each test loads the built binary for one format through HostedTest::load and checks what it
// reports. The audio tests also build an in-process TessalyAudioProcessor at the same 48 kHz and
// 256-sample blocks. They give it and the binary the same values through set() before either
// processes, render both in 256-frame blocks with testsupport::render, and require a maximum
// difference of exactly zero. Cases that only one format can support skip on the other format by
// name.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numBlocks = 12; // long enough to cross the 480-frame ramps and settle

class HostedPlugin : public testsupport::HostedTest
{
protected:
    // Every instance is loaded at the same rate and block size that the reference processor is
    // later prepared with.
    std::unique_ptr<juce::AudioPluginInstance> load() { return HostedTest::load (sampleRate, blockSize); }

    // Only hosted parameters are listed, each as its ID and quoted name, joined by commas. It
    // feeds failure messages, so a missing ID shows what the binary offers instead.
    static juce::String listParameters (juce::AudioPluginInstance& instance)
    {
        juce::StringArray seen;
        for (auto* p : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                seen.add (hosted->getParameterID() + " \"" + hosted->getName (64) + "\"");
        return seen.joinIntoString (", ");
    }
};

//==============================================================================
TEST_P (HostedPlugin, PresentsItsNameAndStereoBuses)
{
    // The scanned description is checked first, then the live instance. A nonzero latency would
    // shift the hosted stream against the reference, and the sample-exact comparisons below have
    // no room for that.
    const auto& description = host->plugin();
    EXPECT_EQ (description.name, "kem19");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "kem19");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
}

// The texts a parameter must print at normalised 0, at normalised 1 and at its default.
struct ParameterFace
{
    const char* id;
    const char* name;
    const char* minText;
    const char* maxText;
    const char* defaultText;
};

const ParameterFace parameterFaces[] {
    { "frequencyHz", "Frequency", "60", "180", "60" },
    { "boostDb", "Boost", "0", "10", "0" },
    { "outputDb", "Output", "-10", "10", "0" },
    { "bypass", "Bypass", "Off", "On", "Off" },
};

// Formats print numbers differently ("60.0" against "60"), so numbers compare as numbers.
void expectText (const juce::String& seen, const juce::String& expected, const char* what)
{
    // Anything made only of digits, minus and dot compares as a float. For example, "60.0" and
    // "60" both read 60 and pass, while "Off" must match exactly.
    if (expected.containsOnly ("-0123456789."))
        EXPECT_FLOAT_EQ (seen.getFloatValue(), expected.getFloatValue()) << what << " read \"" << seen << "\"";
    else
        EXPECT_EQ (seen, expected) << what;
}

TEST_P (HostedPlugin, PublishesTheFourParametersUnderStableIDs)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const auto& face : parameterFaces)
    {
        SCOPED_TRACE (face.id);
        // The failure message reports the format's host ID for this plain ID, which differs per
        // format.
        auto* p = host->find (*plugin, face.id);
        ASSERT_NE (p, nullptr) << "no parameter with host ID " << GetParam().hostParameterID (face.id)
                               << "; the plug-in offers " << listParameters (*plugin);

        EXPECT_EQ (p->getName (64), face.name);
        expectText (p->getText (0.0f, 64), face.minText, "minimum");
        expectText (p->getText (1.0f, 64), face.maxText, "maximum");
        expectText (p->getText (p->getDefaultValue(), 64), face.defaultText, "default");
        // Comparing getValue with getDefaultValue checks the normalised value, independently of
        // the default text checked just above.
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << "a fresh instance starts at its defaults";
    }
}

//==============================================================================
struct Settings
{
    // Plain values in the parameters' own units, before normalising.
    const char* label;
    float frequencyHz, boostDb, outputDb;
    enum Bypass { active, bypassParameter, hostBypassSwitch } bypass;
    // anything checks only the match with the reference; shaped and unchanged also compare the
    // output with the input.
    enum Expect { anything, shaped, unchanged } expect;
};

// "bypass parameter" and "host bypass switch" use the shaped case's values, so an output equal to
// the input proves that bypass acts.
const Settings settingsCases[] {
    { "defaults", 60.0f, 0.0f, 0.0f, Settings::active, Settings::anything },
    { "shaped", 100.0f, 10.0f, -3.0f, Settings::active, Settings::shaped },
    { "top of range", 180.0f, 5.5f, 6.0f, Settings::active, Settings::shaped },
    { "bypass parameter", 100.0f, 10.0f, -3.0f, Settings::bypassParameter, Settings::unchanged },
    { "host bypass switch", 100.0f, 10.0f, -3.0f, Settings::hostBypassSwitch, Settings::unchanged },
};

juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    // The fixed seed makes every call return the same buffer: 80 Hz on the left, 140 Hz on the
    // right, each with noise of ±0.1.
    juce::Random random (19);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto t = (double) i / sampleRate;
        input.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 80.0 * t) + 0.2f * (random.nextFloat() - 0.5f));
        input.setSample (1, i, 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 140.0 * t) + 0.2f * (random.nextFloat() - 0.5f));
    }
    return input;
}

juce::AudioBuffer<float> render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input)
{
    return testsupport::render (processor, input, blockSize);
}

TEST_P (HostedPlugin, RendersTheSameAudioAsTheProcessorItWraps)
{
    const auto input = makeInput();

    for (const auto& settings : settingsCases)
    {
        SCOPED_TRACE (settings.label);

        // Each case gets a fresh instance so that no filter state or parameter carries over from
        // the previous case.
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        TessalyAudioProcessor reference;

        reference.prepareToPlay (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);

        // Both see the new values at their first block, so both ramp the same way.
        const std::pair<const char*, float> values[] {
            { ParamIDs::frequency, settings.frequencyHz },
            { ParamIDs::boost, settings.boostDb },
            { ParamIDs::output, settings.outputDb },
            { ParamIDs::bypass, settings.bypass == Settings::bypassParameter ? 1.0f : 0.0f },
        };
        for (const auto& [id, plain] : values)
            set (*plugin, reference, id, plain);
        // Both the plug-in and the reference are switched through their getBypassParameter at
        // normalised 1.0. The bypass parameter itself stays at 0 in this case.
        if (settings.bypass == Settings::hostBypassSwitch)
        {
            auto* hostSwitch = plugin->getBypassParameter();
            ASSERT_NE (hostSwitch, nullptr);
            hostSwitch->setValueNotifyingHost (1.0f);
            reference.getBypassParameter()->setValueNotifyingHost (1.0f);
        }

        // The reference renders first, but order does not matter: the two share no state.
        const auto expected = render (reference, input);
        const auto hosted = render (*plugin, input);
        plugin->releaseResources();

        const auto difference = maxDifference (expected, hosted);
        // The comparison is for exact equality, not within a tolerance. Any rounding difference
        // between the binary and the compiled-in processor fails.
        EXPECT_EQ (difference, 0.0f) << "hosted output strays from the in-process processor";

        if (settings.expect == Settings::shaped)
        {
            // A peak difference above 0.01 from the input counts as audible shaping.
            EXPECT_GT (maxDifference (hosted, input), 1.0e-2f) << "the settings should audibly shape the input";
        }
        else if (settings.expect == Settings::unchanged)
        {
            EXPECT_EQ (maxDifference (hosted, input), 0.0f) << "bypass should pass the input through bit for bit";
        }
    }
}

// A mono track: the host asks for one channel in and out where the format lets it
// (VST3 negotiates the layout; an LV2 plug-in's ports are fixed, and ours are stereo).
TEST_P (HostedPlugin, ProcessesAMonoTrackAsTheProcessorDoes)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // A refused mono layout is acceptable only for LV2. Under VST3 the expectation fails, then the
    // test skips.
    if (! plugin->setBusesLayout (mono))
    {
        EXPECT_STREQ (GetParam().name, "LV2") << "a VST3 host must be able to ask for mono";
        GTEST_SKIP() << "LV2 fixes a plug-in's ports in its bundle; kem19's are stereo";
    }
    ASSERT_EQ (plugin->getTotalNumInputChannels(), 1);
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 1);

    TessalyAudioProcessor reference;
    // The reference must accept mono too, or the comparison would run against a stereo processor.
    ASSERT_TRUE (reference.setBusesLayout (mono));
    reference.prepareToPlay (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    set (*plugin, reference, ParamIDs::frequency, 100.0f);
    set (*plugin, reference, ParamIDs::boost, 10.0f);

    juce::AudioBuffer<float> input (1, blockSize * numBlocks);
    // Only the left channel of the stereo input, the 80 Hz sine plus noise, feeds the mono track.
    input.copyFrom (0, 0, makeInput(), 0, 0, input.getNumSamples());
    const auto expected = render (reference, input);
    const auto hosted = render (*plugin, input);
    plugin->releaseResources();

    EXPECT_EQ (maxDifference (expected, hosted), 0.0f) << "mono through the binary must match the processor";
    EXPECT_GT (maxDifference (hosted, input), 1.0e-2f) << "the settings should audibly shape the input";
}

// One suite instance for each format in builtFormats, named by FormatName.
INSTANTIATE_TEST_SUITE_P (BuiltBinaries, HostedPlugin, testsupport::builtFormats(), testsupport::FormatName());

// How a VST3 host flushes a plug-in, before an export or after a jump: it stops processing
// (setProcessing (false)) and starts again. JUCE's VST3 host also re-activates on reset(),
// which would hide a plug-in that ignores setProcessing alone, so the call is made here.
void stopAndStartProcessing (juce::AudioPluginInstance& plugin)
{
    // For a VST3 instance the platform data is its IComponent. queryInterface adds a reference to
    // the IAudioProcessor, which release() drops.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (plugin.getPlatformSpecificData());
    // An ASSERT here returns only from this helper, so the caller has to check HasFatalFailure.
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor), Steinberg::kResultOk);
    processor->setProcessing (false);
    processor->setProcessing (true);
    processor->release();
}

TEST_P (HostedPlugin, AfterTheHostsFlushSilenceStaysSilent)
{
    if (juce::String (GetParam().name) != "VST3")
        GTEST_SKIP() << "JUCE's LV2 host has no flush; Lv2Host.AfterTheHostsFlushSilenceStaysSilent deactivates and activates";
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);
    // The reference is never prepared or rendered. It is there only as the second target that
    // set() requires.
    TessalyAudioProcessor reference;
    // At 60 Hz the boost rings longest, so leftover state is most likely to survive the flush.
    set (*plugin, reference, ParamIDs::frequency, 60.0f); // the longest ring
    set (*plugin, reference, ParamIDs::boost, 10.0f);

    auto loud = makeInput();
    // A gain of 8 drives the filters hard, so any leftover ringing is far from zero.
    loud.applyGain (8.0f);
    render (*plugin, loud);
    stopAndStartProcessing (*plugin);
    if (HasFatalFailure())
        return;

    juce::AudioBuffer<float> silence (2, numBlocks * blockSize);
    silence.clear();
    const auto heard = render (*plugin, silence);
    // After the flush even the smallest residue fails: zero input must give exactly zero output.
    EXPECT_EQ (maxDifference (heard, silence), 0.0f) << "the filters still ring with what they heard before the flush";
    plugin->releaseResources();
}
} // namespace

