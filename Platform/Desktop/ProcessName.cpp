/*
 * Sets the calling thread's name; on the main thread that names the process.
 */
#include "Platform/Desktop/ProcessName.h"

#include <sys/prctl.h>

namespace platform {

bool setProcessName(const std::string& name) {
    return prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) == 0;
}

} // namespace platform
