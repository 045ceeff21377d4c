// The Standalone's application: the framework's own (juce_StandaloneFilterApp.cpp), with
// its settings file checked before the window reads it. The framework's window decodes
// the saved state there trusting the length the text claims, so one damaged file made
// every start end in std::bad_alloc until the user found and deleted it.

#include "PluginProcessor.h"
#include "SavedState.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>

namespace
{
// Where the framework's window keeps the plug-in's state in the settings.
constexpr const char* stateKey = "filterState";
constexpr const char* noteTitle = "kem19: damaged settings";

// Why this settings file is damaged, or nothing if it is sound (or there is none).
juce::String whyDamaged (const juce::File& file, juce::PropertiesFile::Options options)
{
    if (! file.exists())
        return {};

    // The framework's XML reader is given nothing it cannot take safely: a settings file
    // holds the device setup and one state, a few kilobytes.
    constexpr juce::int64 largestSettings = 1 << 20;
    if (file.getSize() > largestSettings)
        return "it is " + juce::String (file.getSize()) + " bytes long, far more than settings take";
    juce::MemoryBlock raw;
    if (! file.loadFileAsData (raw))
        return "it cannot be read";
    if (const auto unsafe = savedstate::unsafeToParse ({ static_cast<const char*> (raw.getData()), raw.getSize() }); unsafe.isNotEmpty())
        return unsafe;

    options.doNotSave = true;
    const juce::PropertiesFile settings (file, options);
    if (! settings.isValidFile())
    {
        // Parsed again only to say what is wrong: the settings file keeps no reason.
        juce::XmlDocument document (file);
        if (const auto root = document.getDocumentElement())
            return "its root element is <" + root->getTagName() + ">, not <PROPERTIES>";
        const auto error = document.getLastParseError();
        return error.isNotEmpty() ? "it is not well-formed XML (" + error + ")" : juce::String ("it cannot be read");
    }
    if (! settings.containsKey (stateKey))
        return {};

    const auto decoded = savedstate::decodeText (settings.getValue (stateKey).toStdString());
    if (! decoded.bytes)
        return "its saved state is refused: " + decoded.refusal;

    // A state the processor would refuse is damage too: left in place, it would be
    // ignored on every start and replaced at the next save without a word.
    const TessalyAudioProcessor probe;
    const auto& bytes = *decoded.bytes;
    if (const auto reading = savedstate::read (bytes.getData(), (int) bytes.getSize(), probe.parameters); ! reading.tree)
        return "its saved state is refused: " + reading.refusal;
    return {};
}

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The framework's file and folder, so settings saved by earlier versions are found.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #else
        options.folderName = "";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Before the window exists: it reads the settings as it is built.
        const auto note = setAsideDamagedSettings();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        mainWindow->setVisible (true);

        if (note.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle (noteTitle)
                                              .withMessage (note)
                                              .withButton ("OK")
                                              .withAssociatedComponent (mainWindow.get()),
                                          nullptr);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // A damaged settings file is moved aside, not left to be overwritten, so the user
    // keeps what was in it. Says so on stderr; returns what the window is to say, or nothing.
    juce::String setAsideDamagedSettings()
    {
        const auto file = appProperties.getStorageParameters().getDefaultFile();
        const auto reason = whyDamaged (file, appProperties.getStorageParameters());
        if (reason.isEmpty())
            return {};

        const auto keptAs = file.getSiblingFile (file.getFileName() + ".bad");
        juce::String line = file.getFullPathName() + " is damaged (" + reason + "); starting with the defaults";
        juce::String note = "kem19 has started with its defaults: its settings file is damaged (" + reason + ").\n\n";
        if (file.moveFileTo (keptAs))
        {
            line << ", the damaged file kept as " << keptAs.getFullPathName();
            note << "The damaged file is kept as:\n" << keptAs.getFullPathName();
        }
        else
        {
            // Left where it is, its state must still never reach the window.
            appProperties.getUserSettings()->removeValue (stateKey);
            line << "; it could not be moved to " << keptAs.getFullPathName() << " and will be replaced";
            note << "It could not be set aside, and will be replaced:\n" << file.getFullPathName();
        }
        std::fprintf (stderr, "kem19: %s\n", line.toRawUTF8());
        std::fflush (stderr);
        return note;
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

START_JUCE_APPLICATION (StandaloneApp)
