#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Everything the tool says goes through here, so that every message is exactly
// one line with the tool's name in front: scripts can grep for it, and a user
// sees at a glance which line is the problem. File names in a message are the
// bytes the system knows them by.
namespace kem19render
{
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1, // the work itself failed: unreadable input, write error, ...
    exitUsage = 2,   // the command line was wrong
    exitTruncated = 3 // done, but the input held less audio than its header claimed
};

void printError (const std::string& message);   // stderr, "kem19-render: error: ..."
void printWarning (const std::string& message); // stderr, "kem19-render: warning: ..."
void printInfo (const std::string& message);    // stdout, what was written
void sendInfoToStandardError();                 // when stdout carries an output

inline void printError (const juce::String& message) { printError (message.toStdString()); }
inline void printWarning (const juce::String& message) { printWarning (message.toStdString()); }
inline void printInfo (const juce::String& message) { printInfo (message.toStdString()); }
} // namespace kem19render
