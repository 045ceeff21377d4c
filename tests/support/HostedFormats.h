#pragma once

// The built binaries as JUCE's hosting meets them, and the in-process processor
// they must match.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace testsupport
{
struct Format
{
    const char* name;
    const char* builtBundle;
    // Names another bundle to load instead (an installed copy, in the packaging tests).
    const char* bundleVariable;
    // LV2 hosts find bundles on a search path and then address plug-ins by URI.
    const char* uri;
    std::unique_ptr<juce::AudioPluginFormat> (*makeFormat)();
    // The parameter identity a host of this format stores in its sessions.
    juce::String (*hostParameterID) (const char* ourID);
    // JUCE 7.0.5's VST3 client copies each block into scratch channels sized at
    // setupProcessing (ClientBufferMapperData, juce_VST3Common.h): a longer block
    // overruns the heap. VST3 forbids such blocks, so conforming hosts never send one.
    bool acceptsBlocksLargerThanAnnounced;
    // JUCE's LV2 host embeds plug-in windows through XEmbed, which needs an X display.
    bool editorOpensHeadless;
    // JUCE 7.0.5's LV2 host rebuilds the instance on every prepareToPlay, whatever the
    // rate: it saves the state, creates a new instance and restores the state into it.
    // The LV2 plug-in prepares its processor as it is created, so the restored values
    // arrive after prepareToPlay.
    bool reinstantiatesOnPrepare;
    // JUCE 7.0.5's LV2 host runs the plug-in as usual from processBlockBypassed when it
    // has an lv2:enabled port, leaving the port to the host's bypass parameter.
    bool processBlockBypassedEngagesBypass;
    // LV2 declares an on/off parameter as a toggled port, which holds on or off and nothing
    // between, and leaves naming the two states to the host.
    bool switchIsOnOrOff;
    // The host's bypass switch is the plug-in's bypass parameter in VST3. In LV2 it is the
    // lv2:enabled port beside the parameter's own port: both switch the plug-in, but the
    // host sees one move only when the plug-in's panel tells it of the other.
    bool hostSwitchIsBypassParameter;
    // LV2 requires the host's switch to move without a click: it fades over 10 ms, then
    // the output is the input (or the processed audio) bit for bit.
    int hostSwitchFadeFrames;

    // The bundle under test: the one this tree built, unless the environment names another.
    juce::File bundle() const;
};

inline std::ostream& operator<< (std::ostream& os, const Format& f) { return os << f.name; }

#if JUCE_PLUGINHOST_LV2
extern const Format vst3, lv2;
inline auto builtFormats() { return ::testing::Values (vst3, lv2); }
#else
extern const Format vst3;
inline auto builtFormats() { return ::testing::Values (vst3); }
#endif

// Names each instance of a test by its format, e.g. BuiltBinaries/HostedPlugin.X/VST3.
struct FormatName
{
    std::string operator() (const ::testing::TestParamInfo<Format>& info) const { return info.param.name; }
};

// One format's hosting, kept alive as long as the instances it creates.
class Host
{
public:
    explicit Host (const Format&);

    bool found() const { return description != nullptr; }
    const juce::PluginDescription& plugin() const { return *description; }
    // Null when the plug-in would not load; error() says why.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize);
    const juce::String& error() const { return lastError; }
    juce::AudioProcessorParameter* find (juce::AudioPluginInstance&, const char* ourID) const;

    const Format& format;

private:
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String lastError;
};

// The value changes a host hears of one of a hosted plug-in's parameters.
class HeardChanges : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HeardChanges (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HeardChanges() override { parameter.removeListener (this); }
    int count() const { return changes; }

private:
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> changes { 0 };
};

// A test run once for each built format, with that format's hosting ready.
class HostedTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override;

    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512);
    // The hosted plug-in's parameter with our ID; throws when it has none.
    juce::AudioProcessorParameter& hosted (juce::AudioPluginInstance&, const char* ourID);
    // The same plain value on the hosted plug-in and on the in-process reference.
    void set (juce::AudioPluginInstance&, TessalyAudioProcessor& reference, const char* ourID, float plain);

    std::unique_ptr<Host> host;
};
} // namespace testsupport
