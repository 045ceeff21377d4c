#include "MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace testsupport
{
void dispatchPendingMessages()
{
    // The queue is first in, first out: once this marker arrives, all before it has.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    auto* messageManager = juce::MessageManager::getInstance();
    // With no time to run for, the loop delivers one message or naps for a millisecond.
    while (! *reached && messageManager->runDispatchLoopUntil (0))
    {
    }
}
} // namespace testsupport
