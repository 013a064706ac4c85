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

// The font cache Qt builds on first use is never freed by fontconfig; the leak checker of the sanitizer build
// would otherwise fail every Qt test at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
