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
