// The main() of every test program.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

   #if ! JUCE_WINDOWS
    // Headless, as on a build machine, whatever the shell that started the tests has;
    // a suite that needs a display runs on a private one and says so.
    if (std::getenv ("KEM19_KEEP_DISPLAY") == nullptr)
        unsetenv ("DISPLAY");
    // A private, empty HOME: JUCE's LV2 host scans ~/.lv2 first, where an installed
    // kem19 would shadow the bundle under test.
    const auto home = juce::File::createTempFile ("kem19-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
   #endif

    int result = 0;
    {
        // This thread is JUCE's message thread, as hosting, the parameter state's
        // timers and the editor need.
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        // One known face, so text measures the same on every machine.
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("DejaVu Sans");
        result = RUN_ALL_TESTS();
    }
   #if ! JUCE_WINDOWS
    home.deleteRecursively();
   #endif
    return result;
}
