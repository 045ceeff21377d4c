/*
 * Defines the VST3 and LV2 format descriptions the conformance tests run against, and the Host
 * that loads a built bundle through JUCE's hosting. A Host makes its format's JUCE plug-in format
 * and looks the bundle up once, at construction. For LV2 it adds the bundle's parent folder to the
 * search path and then asks for the URI; for VST3 it asks for the bundle file directly. Only a
 * lookup that yields exactly one type is kept, which found() reports and load() depends on. find()
 * turns one of our parameter IDs into the ID the host shows, then scans the instance's hosted
 * parameters for it.
 */
#include "HostedFormats.h"

namespace conformance
{
const Format vst3 {
    "VST3",
    KEM19_VST3_BUNDLE,
    nullptr,
    [] { return std::unique_ptr<juce::AudioPluginFormat> (std::make_unique<juce::VST3PluginFormat>()); },
    // JUCE's VST3 client hashes the ID and keeps 31 bits for hosts that reject negative IDs.
    [] (const char* id) { return juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu); },
    /* acceptsBlocksLargerThanAnnounced */ false,
    /* editorOpensHeadless */ true,
    /* reinstantiatesOnPrepare */ false,
    /* processBlockBypassedEngagesBypass */ true,
    /* switchIsOnOrOff */ false,
};

const Format lv2 {
    "LV2",
    KEM19_LV2_BUNDLE,
    KEM19_LV2_URI,
    [] { return std::unique_ptr<juce::AudioPluginFormat> (std::make_unique<juce::LV2PluginFormat>()); },
    // Patch parameters are published under <uri>:<id>; JUCE's host marks those "des:".
    [] (const char* id) { return juce::String ("des:" KEM19_LV2_URI ":") + id; },
    /* acceptsBlocksLargerThanAnnounced */ true,
    /* editorOpensHeadless */ false,
    /* reinstantiatesOnPrepare */ true,
    /* processBlockBypassedEngagesBypass */ false,
    /* switchIsOnOrOff */ true,
};

Host::Host (const Format& f) : format (f), pluginFormat (f.makeFormat())
{
    juce::OwnedArray<juce::PluginDescription> types;
    if (f.uri != nullptr)
    {
        // The parent directory is searched, not the bundle itself, so the LV2 scan picks up the
        // bundle under test next to its siblings.
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (juce::File (f.bundle).getParentDirectory().getFullPathName()), false, false);
        pluginFormat->findAllTypesForFile (types, f.uri);
    }
    else
    {
        pluginFormat->findAllTypesForFile (types, f.bundle);
    }
    if (types.size() == 1)
        description = std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> Host::load (double sampleRate, int blockSize)
{
    if (description == nullptr)
        return nullptr;
    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*description, sampleRate, blockSize, error);
    // A failed creation should leave an error text; the assertion checks that in debug builds
    // only, and the text goes no further than this function.
    jassert (instance != nullptr || error.isNotEmpty());
    return instance;
}

juce::AudioProcessorParameter* Host::find (juce::AudioPluginInstance& instance, const char* ourID) const
{
    // For LV2 an ID such as "x" becomes "des:" followed by the URI, ":" and "x"; for VST3 it
    // becomes the decimal form of its hash, masked to 31 bits.
    const auto wanted = format.hostParameterID (ourID);
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    return nullptr;
}
} // namespace conformance
