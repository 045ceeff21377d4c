#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's LV2 host scans ~/.lv2 first, where an installed kem19 would shadow the bundle under test.
    const auto home = juce::File::createTempFile ("kem19-conformance-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Headless, as on a build machine, whatever the shell that started the tests has.
    unsetenv ("DISPLAY");

    int result = 0;
    {
        // Hosting needs a message manager; this thread becomes the message thread.
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
