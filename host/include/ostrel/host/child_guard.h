// What a child process (a bridge, or a check's process) does that differs
// by platform: taking the channel the tool handed over, marking in the head
// a call of exit or a crash, and ending at once.
#pragma once

#include "ostrel/host/child_protocol.h"

namespace ostrel::child {

// The channel to the tool; `in` is negative when none was handed over.
Channel takeChannel();
// Marks in `head` a plug-in's call of exit and the crashes the process
// catches itself, and keeps a closed pipe from ending the process.
void guardProcess(Head& head);
// Takes from the plug-in's module (its native handle) what the C runtime
// does not see: on Windows its ExitProcess, marked as exit, and its
// messages to a debugger, printed. Nothing to take elsewhere.
void guardModule(void* nativeHandle);
[[noreturn]] void leaveProcess(int code);
// Why the channel failed: the plug-in closed what is not its own, or the
// tool's end is gone.
const char* channelLoss(Channel channel);

}  // namespace ostrel::child
