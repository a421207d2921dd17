// The wine session a Linux tool runs Windows bridges in: a prefix of the
// tool's own (never the user's), and a server that the tool starts once and
// ends when it exits, so that a batch pays wine's start once.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// Starts the session, once per process, with `loader`; answers the
// environment a bridge under wine needs ("NAME=value").
bool startWineSession(const std::string& loader, std::vector<std::string>& environment,
                      std::string& error);

}  // namespace ostrel
