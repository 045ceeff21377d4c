#pragma once

#include <cstdlib>

// The bundle the tests load: the one this tree built, unless the environment
// names another (an installed copy, in the packaging tests).
inline const char* bundleUnderTest (const char* environmentName, const char* built)
{
    const char* chosen = std::getenv (environmentName);
    return chosen != nullptr && *chosen != 0 ? chosen : built;
}
