/*
 * Owns the Qt application object and hands lifecycle events to handlers in the order they were
 * registered. The constructor settles the login flag and picks the kind of application object;
 * finishLaunching, sendReopen and terminate later deliver their events through send.
 */
#include "Platform/Desktop/QtApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace platform {

struct QtApplication::Qt {
    std::unique_ptr<QCoreApplication> app;
};

namespace {
// A variable set to the empty string counts as not set.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
} // namespace

bool QtApplication::displayAvailable() {
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Qt keeps referring to argc and argv, so both must outlive this object.
QtApplication::QtApplication(int& argc, char** argv, bool withDisplay)
    : qt_(std::make_unique<Qt>()), withDisplay_(withDisplay) {
    // Read before the Qt object exists, because its constructor may take options out of argv;
    // index 0 is the program's name.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kLoginArgument) == 0) atLogin_ = true;
    if (const char* marker = std::getenv(kLoginVariable); marker && std::strcmp(marker, "1") == 0)
        atLogin_ = true;
    if (withDisplay) {
        auto app = std::make_unique<QApplication>(argc, argv);
        // A status-item application lives on without windows.
        app->setQuitOnLastWindowClosed(false);
        qt_->app = std::move(app);
    } else {
        qt_->app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName("Velaquor");
}

// Defaulted here, where Qt is a complete type that unique_ptr can delete.
QtApplication::~QtApplication() = default;

void QtApplication::on(Event event, std::function<void()> handler) {
    handlers_.push_back({event, std::move(handler)});
}

void QtApplication::send(Event event) {
    // A handler may register more; those wait for the next event.
    const size_t count = handlers_.size();
    for (size_t i = 0; i < count; ++i)
        if (handlers_[i].first == event && handlers_[i].second) handlers_[i].second();
}

void QtApplication::activate() {
    calls_.push_back("activate");
    // The call is recorded even without a display, where there is no window to raise.
    if (!withDisplay_) return;
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

void QtApplication::terminate() {
    if (terminating_) return;
    // Set before the handlers run, so one that calls terminate again returns at once.
    terminating_ = true;
    calls_.push_back("terminate");
    send(Event::willTerminate);
    QCoreApplication::exit(0);
}

void QtApplication::setAccessoryPolicy() {
    calls_.push_back("accessory");
}

void QtApplication::finishLaunching() {
    if (launched_) return;
    // Set first for the same reason as in terminate: a handler calling back in cannot start a
    // second launch.
    launched_ = true;
    send(Event::willFinishLaunching);
    send(Event::didFinishLaunching);
}

void QtApplication::sendReopen() {
    send(Event::reopen);
}

} // namespace platform
