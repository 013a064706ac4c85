/*
 * Makes windows on demand, keeps them under their keys and brings them to the front. Each show
 * call goes through make(), which returns the stored window or builds, centres and stores a new
 * one, and then through bringToFront(). The functions in Windows forward to one installed table,
 * and TableFirstWindows does the same for a table it is given; both do nothing without one.
 */
#include "Quor/Interface/Widgets/Windows.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/Application.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace quor {

namespace {

// Ends the application when the watched window closes.
class QuitOnClose final : public QObject {
protected:
    // Returns false so that the window still handles its own close event.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && event->isAccepted() && platform::hasServices())
            if (platform::Application* app = platform::services().application) app->terminate();
        return false;
    }
};

// Uses the window's current size and the screen area free of system bars. Without a screen the
// window stays where it is.
void centre(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Not owned; the table's destructor clears it.
WindowTable* installedTable = nullptr;

} // namespace

WindowTable::WindowTable(InterfaceEngine& engine, WindowContents contents)
    : engine_(engine), contents_(std::move(contents)) {}

WindowTable::~WindowTable() {
    // Only its own entry is cleared, so destroying one table leaves another that was installed
    // later in place.
    if (installedTable == this) installedTable = nullptr;
}

QuorWindow* WindowTable::window(const std::string& key) const {
    auto found = open_.find(key);
    return found == open_.end() ? nullptr : found->second.get();
}

SettingsWindow* WindowTable::settings() const {
    // The cast holds because make() is the one place that fills open_, and it stores a
    // SettingsWindow under this key. Null passes through.
    return static_cast<SettingsWindow*>(window(kSettings));
}

QuorWindow* WindowTable::make(const std::string& key) {
    // Also finds a hidden window, so its state survives being closed.
    if (QuorWindow* existing = window(key)) return existing;
    std::unique_ptr<QuorWindow> made;
    if (key == kSettings) {
        made = std::make_unique<SettingsWindow>(
            engine_, contents_.settings, [this](std::optional<SettingsTab> tab) { showSettings(tab); });
    } else {
        auto factory = contents_.windows.find(key);
        // An empty function counts as missing, since calling it would throw. Nothing is stored in
        // that case, so a later request tries again.
        if (factory == contents_.windows.end() || !factory->second) {
            platform::log("Velaquor: no window for \"%s\"", key.c_str());
            return nullptr;
        }
        // The key is captured by value because the content calls this long after make() has
        // returned. Capturing the table is sound as it owns the window.
        std::unique_ptr<QWidget> content = factory->second(engine_, [this, key] { close(key); });
        if (!content) return nullptr;
        made = std::make_unique<QuorWindow>(engine_, QuorWindow::Style::common, content.release());
    }
    centre(made.get());
    QuorWindow* raw = made.get();
    open_[key] = std::move(made);
    return raw;
}

void WindowTable::bringToFront(QuorWindow* window) {
    if (!window) return;
    // The application is activated first, then the window is raised within it.
    if (platform::hasServices())
        if (platform::Application* app = platform::services().application) app->activate();
    window->bringToFront();
}

void WindowTable::showSettings(std::optional<SettingsTab> tab) {
    SettingsWindow* existing = settings();
    const bool visible = existing && existing->isVisible();
    // Without a window there are no tabs to choose from, so this first plan mainly decides whether
    // to make one. The choice of tab is planned again once the window exists.
    SettingsTabs::ShowPlan plan = SettingsTabs::planShow(
        existing != nullptr, visible, tab, existing ? existing->tabs() : std::vector<SettingsTab>{});
    SettingsWindow* window = existing;
    if (plan.make) {
        window = static_cast<SettingsWindow*>(make(kSettings));
        // A new window knows its tabs only now.
        if (tab)
            plan = SettingsTabs::planShow(true, false, tab, window->tabs());
        else
            plan.select.reset();
    }
    // Chosen before the window is raised, so that it does not come up on its former tab.
    if (plan.select) window->select(*plan.select, false);
    bringToFront(window);
}

void WindowTable::showWhatsNew12() {
    bringToFront(make(kWhatsNew12));
}

void WindowTable::showWhatsNew() {
    bringToFront(make(kWhatsNew));
}

void WindowTable::showNoLogo(bool quitsOnClose) {
    QuorWindow* window = make(kNoLogo);
    bringToFront(window);
    // One watch is enough, as the window stays the same for the table's life. The watch is
    // declared after open_ and so is destroyed before the windows, which means tearing down the
    // table cannot end the application through it.
    if (quitsOnClose && window && !quitWatch_) {
        quitWatch_ = std::make_unique<QuitOnClose>();
        window->installEventFilter(quitWatch_.get());
    }
}

void WindowTable::close(const std::string& key) {
    // The local variable hides the method of the same name, hence this->.
    if (QuorWindow* window = this->window(key)) window->close();
}

// ---- Windows ----

void Windows::install(WindowTable* table) {
    // Replaces any earlier table; null turns the calls below into no-ops.
    installedTable = table;
}

WindowTable* Windows::installed() {
    return installedTable;
}

void Windows::showSettings(std::optional<SettingsTab> tab) {
    if (installedTable) installedTable->showSettings(tab);
}
void Windows::showWhatsNew12() {
    if (installedTable) installedTable->showWhatsNew12();
}
void Windows::showWhatsNew() {
    if (installedTable) installedTable->showWhatsNew();
}
void Windows::showNoLogo(bool quitsOnClose) {
    if (installedTable) installedTable->showNoLogo(quitsOnClose);
}

// ---- TableFirstWindows ----

TableFirstWindows::TableFirstWindows(WindowTable* table, Rule whatsNew12Due, Rule emailAskLaunched)
    : table_(table), whatsNew12Due_(std::move(whatsNew12Due)),
      emailAskLaunched_(std::move(emailAskLaunched)) {}

bool TableFirstWindows::whatsNew12Due(bool hasLogo) {
    // A rule that was not supplied counts as not due.
    return whatsNew12Due_ && whatsNew12Due_(hasLogo);
}
bool TableFirstWindows::emailAskLaunched(bool hasLogo) {
    return emailAskLaunched_ && emailAskLaunched_(hasLogo);
}
void TableFirstWindows::showWhatsNew12() {
    if (table_) table_->showWhatsNew12();
}
void TableFirstWindows::showWhatsNew() {
    if (table_) table_->showWhatsNew();
}
void TableFirstWindows::showSettings() {
    if (table_) table_->showSettings();
}
void TableFirstWindows::showNoLogo(bool quitsOnClose) {
    if (table_) table_->showNoLogo(quitsOnClose);
}

} // namespace quor
