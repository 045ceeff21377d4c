#pragma once

namespace testsupport
{
// Runs the message loop on this, the message thread, until everything posted to it
// before the call has been delivered: timers, async updates, repaint requests.
void dispatchPendingMessages();

// Runs the message loop on this thread for a while, as a host's UI loop does.
void runMessageLoopFor (int milliseconds);
} // namespace testsupport
