#include "Diagnostics.h"

#include <iostream>

namespace kem19render
{
namespace
{
// A message that happens to contain a line break (an OS error text, a file
// name) must still come out as one line.
std::string oneLine (const juce::String& message)
{
    return message.replaceCharacters ("\r\n", "  ").trimEnd().toStdString();
}

std::ostream* infoStream = &std::cout;
} // namespace

void printError (const juce::String& message)
{
    std::cerr << "kem19-render: error: " << oneLine (message) << std::endl;
}

void printWarning (const juce::String& message)
{
    std::cerr << "kem19-render: warning: " << oneLine (message) << std::endl;
}

void printInfo (const juce::String& message)
{
    *infoStream << "kem19-render: " << oneLine (message) << std::endl;
}

void sendInfoToStandardError()
{
    infoStream = &std::cerr;
}
} // namespace kem19render
