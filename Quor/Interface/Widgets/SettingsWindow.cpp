/*
 * Builds the settings window once, from the engine's hasLogo and the registered factories, and
 * then switches between pages that already exist. The constructor fills tabs_, makes the buttons
 * and pages, hands the whole column to the window and shows the first page. A click comes in
 * through select() and reaches showPage(), which brings title, checked button and visible page in
 * step before the window is fitted. tabs_ stays empty in the one-page form, and the lookups by tab
 * return null for what was not made.
 */
#include "Quor/Interface/Widgets/SettingsWindow.h"

#include "Quor/Interface/Widgets/WindowLook.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quor {

namespace {

constexpr int kSymbolSide = 20;
constexpr int kTabHeight = 46;

// The toolbar under the title bar: the tabs side by side in the middle, a hairline under them.
class TabBar final : public QWidget {
public:
    explicit TabBar(QWidget* parent) : QWidget(parent) {
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(8, 6, 8, 7);
        row_->setSpacing(2);
        // Two equal stretches hold the tabs in the middle; add() relies on the second one staying
        // last.
        row_->addStretch(1);
        row_->addStretch(1);
    }
    // Inserts before the closing stretch: with only the two stretches the count is 2 and the first
    // button goes to index 1, the next one to index 2.
    void add(QWidget* button) { row_->insertWidget(row_->count() - 1, button); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12);
        p.setPen(line);
        p.drawLine(0, height() - 1, width(), height() - 1);
    }

private:
    QHBoxLayout* row_;
};

} // namespace

// ---- SettingsTabButton ----

SettingsTabButton::SettingsTabButton(SettingsTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setCheckable(true);
    setText(SettingsTabs::rawValue(tab));
    setAccessibleName(text());
    setFont(quorFont(11));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsTabButton::sizeHint() const {
    const int label = QFontMetrics(font()).horizontalAdvance(text());
    // The label gets 9 of room on each side, with a floor of 58 so that short titles do not make
    // narrow tabs: a label 30 wide gives 58, one 60 wide gives 78.
    return {std::max(label + 18, 58), kTabHeight};
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    if (isChecked()) {
        QColor plate = pal.color(QPalette::WindowText);
        // Pressing shows only on the tab that is already selected, as a darker plate; other tabs
        // have no plate to darken.
        plate.setAlphaF(isDown() ? 0.14 : 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(plate);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // The symbol's place (kSymbolSide square, centred at the top) stays empty until the symbols are drawn.
    const QColor ink = isChecked() ? pal.color(QPalette::Highlight) : secondaryColor(pal);
    p.setPen(ink);
    p.setFont(font());
    // The label starts below the symbol's place, at 6 + 20 + 3 = 29, which leaves 17 of the 46 for
    // the text.
    const QRect label(0, 6 + kSymbolSide + 3, width(), height() - (6 + kSymbolSide + 3));
    p.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

// ---- SettingsWindow ----

SettingsWindow::SettingsWindow(InterfaceEngine& engine, const SettingsPages& pages,
                               std::function<void(std::optional<SettingsTab>)> showSettings)
    : QuorWindow(engine, Style::settings), context_{engine, pages, std::move(showSettings)} {
    auto* frame = new QWidget();
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool hasLogo = engine.state().hasLogo;
    std::vector<SettingsTab> offered = SettingsTabs::offered(hasLogo);
    if (hasLogo) {
        for (SettingsTab tab : offered)
            if (pages.has(tab)) tabs_.push_back(tab);
    }

    if (!tabs_.empty()) {
        auto* bar = new TabBar(frame);
        auto* group = new QButtonGroup(bar);
        group->setExclusive(true);
        for (size_t i = 0; i < tabs_.size(); ++i) {
            auto* button = new SettingsTabButton(tabs_[i], bar);
            group->addButton(button);
            bar->add(button);
            buttons_[tabs_[i]] = button;
            // Captures the index by value. It stays right because tabs_ does not change after
            // construction.
            QObject::connect(button, &QAbstractButton::clicked, bar, [this, i] { select(i, true); });
        }
        column->addWidget(bar);
    }

    // Without tabs the window still needs a page, so General stands in; the list therefore has at
    // least one entry and front() below is valid.
    const std::vector<SettingsTab> made =
        tabs_.empty() ? std::vector<SettingsTab>{SettingsTab::general} : tabs_;
    for (SettingsTab tab : made) {
        if (!pages.has(tab)) continue;
        // The page gets a reference to the window's own context_, which in turn only refers to the
        // engine and the page set, so both must outlive any use a page makes of them.
        std::unique_ptr<QWidget> page = pages.pages.at(tab)(context_);
        if (!page) continue;
        QWidget* raw = page.release();
        raw->setParent(frame);
        // Hidden explicitly, so that showing the window does not show all pages at once;
        // showPage() reveals the chosen one.
        raw->hide();
        column->addWidget(raw, 0, Qt::AlignTop | Qt::AlignHCenter);
        pages_[tab] = raw;
    }
    setContent(frame);
    showPage(made.front(), false);
}

SettingsWindow::~SettingsWindow() = default;

QWidget* SettingsWindow::page(SettingsTab tab) const {
    auto found = pages_.find(tab);
    return found == pages_.end() ? nullptr : found->second;
}

SettingsTabButton* SettingsWindow::tabButton(SettingsTab tab) const {
    auto found = buttons_.find(tab);
    return found == buttons_.end() ? nullptr : found->second;
}

void SettingsWindow::select(size_t index, bool animate) {
    // Also covers the one-page form, where tabs_ is empty and so any index is out of range.
    if (index >= tabs_.size()) return;
    showPage(tabs_[index], animate);
}

void SettingsWindow::showPage(SettingsTab tab, bool animate) {
    selected_ = tab;
    setWindowTitle(tabs_.empty() ? QString("Settings") : QString(SettingsTabs::rawValue(tab)));
    if (SettingsTabButton* button = tabButton(tab)) {
        // Keeps the button from emitting signals such as toggled for a change that comes from here
        // and not from the user.
        QSignalBlocker quiet(button);
        button->setChecked(true);
    }
    // Hidden pages take no room in the column, so the height to fit is that of the page on show
    // alone.
    for (auto& [t, page] : pages_)
        if (t != tab) page->hide();
    if (QWidget* shown = page(tab)) shown->show();
    if (animate) return; // the layout request that follows fits the window, animated
    // At once: work the layouts out now, then fit without motion, so the request that follows finds the
    // window at its size already.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    forgetLayouts();
    fitToContent(false);
}

} // namespace quor
