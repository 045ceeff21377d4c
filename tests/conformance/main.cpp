#include "../HostedTestMain.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Headless, as on a build machine, whatever the shell that started the tests has.
    unsetenv ("DISPLAY");
    return runHostedTests();
}
