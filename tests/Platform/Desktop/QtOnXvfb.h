#pragma once

#include "tests/Platform/Desktop/QtTestApp.h"
#include "tests/Platform/Desktop/XvfbServer.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::testing {

// A whole test process on one Xvfb of its own, through Qt's X11 platform and the XEmbed tray (no session bus,
// so no StatusNotifierItem): starts the server and, when it runs, the process's QApplication on it. The
// server goes with the suite that holds it; left to the end of the process it would outlive it.
inline std::unique_ptr<XvfbServer> startQtOnXvfb(const std::string& geometry) {
    auto server = std::make_unique<XvfbServer>(geometry);
    if (!server->running()) return server;
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    qtTestApp();
    return server;
}

} // namespace platform::testing
