// A tool told to stop (Ctrl-C, SIGTERM, a hangup) stops in order: every
// wait on a plug-in's process answers at once (interruptSandboxes), the
// tool ends its sandboxes, removes its scratch and writes what it must,
// and then ends as the signal would have ended it. A signal the user
// ignored (nohup) stays ignored.
#pragma once

namespace ostrel {

void stopOnSignals();
// The signal that asked the tool to stop, 0 if none did.
int stopSignal();
// Ends the process as the signal that asked it to stop would have; returns
// only if no signal did.
void endAsSignalled();

}  // namespace ostrel
