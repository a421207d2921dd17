// What the sandboxes of a tool's run lacked (sandboxNotice), said once on
// standard error as "TOOL: note: ...", whatever --quiet says: it is about
// the user's safety.
#pragma once

namespace ostrel {

void sayMissingProtection(const char* tool);

}  // namespace ostrel
