#include "tests/Platform/Desktop/QtTestApp.h"

#include <QApplication>

#include <cstdlib>

namespace platform::testing {

QApplication& qtTestApp() {
    static int argc = 1;
    static char name[] = "velaquor-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace platform::testing

// The font cache Qt builds on first use is never freed by fontconfig, nor libdbus's buffer from looking for a
// tray watcher on a session bus that is not there; the leak checker of the sanitizer build would otherwise
// fail the Qt tests at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
