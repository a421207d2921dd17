// Linux: the file system read-only for a sandbox's child, where the user
// asks for it (--isolation files), by Landlock (Linux 5.13 and later): the
// child may read and run what the user can, and change no file but the
// null device and its own shared-memory folder.
#pragma once

#include <string>

namespace ostrel {

// Whether the kernel has Landlock; `why` says why not.
bool readOnlyFilesAvailable(std::string& why);
// For this thread and what it starts; needs PR_SET_NO_NEW_PRIVS.
bool makeFilesReadOnly(std::string& why);

}  // namespace ostrel
