#include "MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace juce
{
// The framework's step of its message loop: delivers one message, or reports that none
// was waiting. Its modal loop calls would serve, but the plug-in's build of the
// framework leaves modal loops out, as a plug-in should.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace testsupport
{
namespace
{
void dispatchOneOrNap()
{
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (1);
}
} // namespace

void dispatchPendingMessages()
{
    // The queue is first in, first out: once this marker arrives, all before it has.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    while (! *reached)
        dispatchOneOrNap();
}

void runMessageLoopFor (int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
        dispatchOneOrNap();
    while (juce::Time::getMillisecondCounter() < until);
}
} // namespace testsupport
