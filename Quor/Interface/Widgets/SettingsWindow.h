#pragma once

// The settings window: our own toolbar of tabs over one page at a time (four tabs on a Mac with the logo
// LED, a single General page titled "Settings" without it), always exactly as tall as the page on show.
//
// Pages come from factories, one per tab, so each page lives in a file of its own. How a page registers:
//   1. In its own files declare and define its factory, e.g. in LogoPage.h
//          std::unique_ptr<QWidget> makeLogoPage(quor::SettingsPageContext& context);
//      It returns the page: a FormPage (Form.h), kFormWidth wide and as tall as its content, that reads
//      context.engine.state(), redraws on context.engine.changed and calls the engine.
//   2. Add one line to SettingsPages::standard() in WindowContents.cpp:
//          pages.add(quor::SettingsTab::logo, &makeLogoPage);
// Pieces that one page shows inside another (the agent rows on General without the LED, the e-mail sign-up
// on General) register the same way, as SettingsPages::agentRows and SettingsPages::emailSignup.
// A tab without a registered page is not offered.

#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/SettingsTabs.h"
#include "Quor/Interface/Widgets/QuorWindow.h"

#include <QAbstractButton>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quor {

struct SettingsPages;

// What a page is made with.
struct SettingsPageContext {
    InterfaceEngine& engine;
    // The other registered pieces (agentRows, emailSignup).
    const SettingsPages& pages;
    // Brings our own settings window to the front, on the given tab when there is one.
    std::function<void(std::optional<SettingsTab>)> showSettings;
};

struct SettingsPages {
    using PageFactory = std::function<std::unique_ptr<QWidget>(SettingsPageContext& context)>;
    using PieceFactory = std::function<std::unique_ptr<QWidget>(InterfaceEngine& engine)>;

    std::map<SettingsTab, PageFactory> pages;
    // The two agent connection rows, Claude Code and Codex (General shows them on a Mac without the LED).
    PieceFactory agentRows;
    // The e-mail sign-up made with the title "Get an email when there's something new", not on glass and
    // without a signed-up action (General's last section).
    PieceFactory emailSignup;

    void add(SettingsTab tab, PageFactory factory) { pages[tab] = std::move(factory); }
    bool has(SettingsTab tab) const { return pages.count(tab) && pages.at(tab); }

    // The application's pages and pieces (WindowContents.cpp).
    static SettingsPages standard();
};

// One tab of the toolbar: the tab's symbol above its title; the selected one sits on a light rounded plate.
class SettingsTabButton final : public QAbstractButton {
public:
    SettingsTabButton(SettingsTab tab, QWidget* parent = nullptr);
    SettingsTab tab() const { return tab_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SettingsTab tab_;
};

class SettingsWindow final : public QuorWindow {
public:
    // The form (tabs or one page) is fixed now, from the engine's hasLogo. Every offered page is made now.
    SettingsWindow(InterfaceEngine& engine, const SettingsPages& pages,
                   std::function<void(std::optional<SettingsTab>)> showSettings);
    ~SettingsWindow() override;

    // The tabs of the toolbar, in order; empty for the one-page window.
    const std::vector<SettingsTab>& tabs() const { return tabs_; }
    bool tabbed() const { return !tabs_.empty(); }
    // The page on show.
    SettingsTab selected() const { return selected_; }
    QWidget* page(SettingsTab tab) const;
    SettingsTabButton* tabButton(SettingsTab tab) const;

    // Shows the tab at `index` (nothing when out of range). A click animates the window to the page's
    // height; a selection by the window table fits at once.
    void select(size_t index, bool animate);

private:
    void showPage(SettingsTab tab, bool animate);

    SettingsPageContext context_;
    std::vector<SettingsTab> tabs_;
    std::map<SettingsTab, QWidget*> pages_;
    std::map<SettingsTab, SettingsTabButton*> buttons_;
    SettingsTab selected_ = SettingsTab::general;
};

} // namespace quor
