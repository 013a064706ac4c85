#pragma once

#include "Platform/Core/Connection.h"

#include <functional>

namespace platform {

// Watches a file descriptor on the main loop: calls onReadable there while fd is readable (level-triggered)
// until the returned connection is dropped. The Posix and Qt loops each have one; the desktop services take
// it as a function so that they run on either.
using WatchFd = std::function<Connection(int fd, std::function<void()> onReadable)>;

} // namespace platform
