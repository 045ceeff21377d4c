#include "../HostedTestMain.h"
#include "RealtimeProbe.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    rtprobe::initialise();
    return runHostedTests();
}
