#include "Diagnostics.h"

#include <iostream>

namespace kem19render
{
namespace
{
// A message that happens to contain a line break (an OS error text, a file
// name) must still come out as one line.
std::string oneLine (std::string message)
{
    for (auto& c : message)
        if (c == '\r' || c == '\n')
            c = ' ';
    while (! message.empty() && (message.back() == ' ' || message.back() == '\t'))
        message.pop_back();
    return message;
}

std::ostream* infoStream = &std::cout;
} // namespace

void printError (const std::string& message)
{
    std::cerr << "kem19-render: error: " << oneLine (message) << std::endl;
}

void printWarning (const std::string& message)
{
    std::cerr << "kem19-render: warning: " << oneLine (message) << std::endl;
}

void printInfo (const std::string& message)
{
    *infoStream << "kem19-render: " << oneLine (message) << std::endl;
}

void sendInfoToStandardError()
{
    infoStream = &std::cerr;
}
} // namespace kem19render
