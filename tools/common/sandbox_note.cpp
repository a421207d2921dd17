/*
 * Prints, after the tool's name on standard error, what protection the sandbox lacks, if
 * sandboxNotice names any.
 */
#include "ostrel/tool/sandbox_note.h"

#include <cstdio>
#include <string>

#include "ostrel/host/sandbox.h"
#include "ostrel/tool/text.h"

namespace ostrel {

void sayMissingProtection(const char* tool) {
    const std::string missing = sandboxNotice();
    if (!missing.empty()) {
        // safeText keeps the notice from moving the cursor or setting a title.
        std::fprintf(stderr, "%s: note: %s\n", tool, safeText(missing).c_str());
    }
}

}  // namespace ostrel
