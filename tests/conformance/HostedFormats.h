#pragma once

// The built binaries as JUCE's hosting meets them, and the in-process processor
// they must match.

#include "PluginProcessor.h"

#include <memory>

namespace conformance
{
struct Format
{
    const char* name;
    const char* bundle;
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
    // rate: it saves the state, creates a new instance and restores the state into it. JUCE's LV2 client prepares the
    // processor as it is created, so the restored values arrive after prepareToPlay.
    bool reinstantiatesOnPrepare;
    // JUCE 7.0.5's LV2 host runs the plug-in as usual from processBlockBypassed when it
    // has an lv2:enabled port, leaving the port to the host's bypass parameter.
    bool processBlockBypassedEngagesBypass;
    // LV2 declares an on/off parameter as an atom:Bool, which holds on or off and nothing
    // between, and leaves naming the two states to the host.
    bool switchIsOnOrOff;
};

inline std::ostream& operator<< (std::ostream& os, const Format& f) { return os << f.name; }

extern const Format vst3, lv2;

// One format's hosting, kept alive as long as the instances it creates.
class Host
{
public:
    explicit Host (const Format&);

    bool found() const { return description != nullptr; }
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize);
    juce::AudioProcessorParameter* find (juce::AudioPluginInstance&, const char* ourID) const;

    const Format& format;

private:
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::PluginDescription> description;
};
} // namespace conformance
