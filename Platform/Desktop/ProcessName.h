#pragma once

#include <string>

namespace platform {

// Renames this process as process listings and `pgrep -x` see it (at most 15 bytes are kept), so that a
// helper started from the application's own executable is not taken for the application. False when refused.
bool setProcessName(const std::string& name);

} // namespace platform
