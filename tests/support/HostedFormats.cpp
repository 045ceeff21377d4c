#include "HostedFormats.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport
{
const Format vst3 {
    "VST3",
    KEM19_VST3_BUNDLE,
    "KEM19_VST3_BUNDLE",
    nullptr,
    [] { return std::unique_ptr<juce::AudioPluginFormat> (std::make_unique<juce::VST3PluginFormat>()); },
    // JUCE's VST3 client hashes the ID and keeps 31 bits for hosts that reject negative IDs.
    [] (const char* id) { return juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu); },
    /* acceptsBlocksLargerThanAnnounced */ false,
    /* editorOpensHeadless */ true,
    /* reinstantiatesOnPrepare */ false,
    /* processBlockBypassedEngagesBypass */ true,
    /* switchIsOnOrOff */ false,
    /* hostSwitchIsBypassParameter */ true,
    /* hostSwitchFadeFrames */ 0,
};

#if JUCE_PLUGINHOST_LV2
const Format lv2 {
    "LV2",
    KEM19_LV2_BUNDLE,
    "KEM19_LV2_BUNDLE",
    KEM19_LV2_URI,
    [] { return std::unique_ptr<juce::AudioPluginFormat> (std::make_unique<juce::LV2PluginFormat>()); },
    // Each parameter is a control port whose symbol is its ID; JUCE's host marks symbols "sym:".
    [] (const char* id) { return juce::String ("sym:") + id; },
    /* acceptsBlocksLargerThanAnnounced */ true,
    /* editorOpensHeadless */ false,
    /* reinstantiatesOnPrepare */ true,
    /* processBlockBypassedEngagesBypass */ false,
    /* switchIsOnOrOff */ true,
    /* hostSwitchIsBypassParameter */ false,
    /* hostSwitchFadeFrames */ 480,
};
#endif

juce::File Format::bundle() const
{
    const char* chosen = std::getenv (bundleVariable);
    return juce::File (chosen != nullptr && *chosen != 0 ? chosen : builtBundle);
}

Host::Host (const Format& f) : format (f), pluginFormat (f.makeFormat())
{
    juce::OwnedArray<juce::PluginDescription> types;
    if (f.uri != nullptr)
    {
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (f.bundle().getParentDirectory().getFullPathName()), false, false);
        pluginFormat->findAllTypesForFile (types, f.uri);
    }
    else
    {
        pluginFormat->findAllTypesForFile (types, f.bundle().getFullPathName());
    }
    if (types.size() == 1)
        description = std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> Host::load (double sampleRate, int blockSize)
{
    lastError.clear();
    if (description == nullptr)
    {
        lastError = "the bundle does not hold exactly one plug-in";
        return nullptr;
    }
    return pluginFormat->createInstanceFromDescription (*description, sampleRate, blockSize, lastError);
}

juce::AudioProcessorParameter* Host::find (juce::AudioPluginInstance& instance, const char* ourID) const
{
    const auto wanted = format.hostParameterID (ourID);
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    return nullptr;
}

void HostedTest::SetUp()
{
    host = std::make_unique<Host> (GetParam());
    ASSERT_TRUE (host->found()) << "the built bundle should hold exactly one plug-in";
}

std::unique_ptr<juce::AudioPluginInstance> HostedTest::load (double rate, int block)
{
    auto plugin = host->load (rate, block);
    EXPECT_NE (plugin, nullptr) << host->error();
    return plugin;
}

juce::AudioProcessorParameter& HostedTest::hosted (juce::AudioPluginInstance& plugin, const char* ourID)
{
    auto* p = host->find (plugin, ourID);
    if (p == nullptr)
        throw std::runtime_error (std::string ("the hosted plug-in has no parameter ") + ourID);
    return *p;
}

void HostedTest::set (juce::AudioPluginInstance& plugin, TessalyAudioProcessor& reference, const char* ourID, float plain)
{
    auto* ours = reference.parameters.getParameter (ourID);
    const auto normalised = ours->convertTo0to1 (plain);
    ours->setValueNotifyingHost (normalised);
    hosted (plugin, ourID).setValueNotifyingHost (normalised);
}
} // namespace testsupport
