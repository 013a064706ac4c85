/*
 * Builds the panel's widgets once, top to bottom in one column, and afterwards only changes what
 * they show. Clicks leave as engine calls or through the callbacks in the parts; the result comes
 * back on the engine's change signal, which runs refresh() to read the state again. refresh() gets
 * its values from MenuViewModel's functions, hands them to the widgets and lets the mode controls
 * and the prompts refresh themselves. It does not check that the widgets exist, so the constructor
 * calls it last.
 */
#include "Quor/Interface/Widgets/MenuView.h"

#include "Quor/Interface/Models/MenuViewModel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace quor {

using menustyle::Tone;

namespace {

// The content's distance from the panel's edge: 8 from the column's margin and 8 from addInset().
// That leaves 320 - 2 * 16 = 288 for the content, while the rows, added to the column directly,
// get 320 - 2 * 8 = 304.
constexpr int kInsetX = 16;
// Rows reach 8 beyond the content's edge on each side with their highlight.
constexpr int kRowOutset = 8;

// Turns a single click on the lid picture into one call.
class ClickWatch final : public QObject {
public:
    ClickWatch(QObject* parent, std::function<void()> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    // A click is a left press and then a left release inside the widget. A double click arrives as
    // press, release, double click, release: the first release makes the call, and the double
    // click clears the flag so that the last release does not turn the light back.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            pressed_ = e->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            pressed_ = false;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            const bool inside = widget->rect().contains(e->position().toPoint());
            if (pressed_ && e->button() == Qt::LeftButton && inside) {
                // Cleared before the call, so the flag is already down if the callback lets
                // further events through.
                pressed_ = false;
                onClick_();
                return true;
            }
            pressed_ = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
    bool pressed_ = false;
};

// Adds a widget to the column with the content's side insets (the column itself has the rows' smaller ones).
void addInset(QVBoxLayout* column, QWidget* widget, int inset = kInsetX - kRowOutset) {
    // The row needs no parent, as addLayout() hands it to the column. While its widget is hidden
    // the row counts as empty and takes no room, insets included.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(inset, 0, inset, 0);
    row->setSpacing(0);
    row->addWidget(widget);
    column->addLayout(row);
}

} // namespace

MenuView::MenuView(InterfaceEngine& engine, MenuViewParts parts, QWidget* parent)
    : QWidget(parent), engine_(engine), parts_(std::move(parts)) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRowOutset, 14, kRowOutset, 10);
    column->setSpacing(0);

    // 1. The update banner.
    if (parts_.updateBanner) {
        if (QWidget* banner = parts_.updateBanner(engine_, this)) addInset(column, banner);
    }

    // 2. The header: the name and the switch, then the status line.
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(
        menustyle::label(QStringLiteral("Velaquor"), 13, QFont::Bold, Tone::primary, false, header));
    titleRow->addStretch(1);
    switch_ = new ToggleSwitch(ToggleSwitch::Size::regular, header);
    switch_->setAccessibleName(QStringLiteral("Velaquor"));
    // The engine publishes what it took (or, refusing, the old value) and the view redraws from that.
    switch_->onFlip = [this](bool on) { MenuViewModel::flipSwitch(engine_, on); };
    titleRow->addWidget(switch_);
    headerColumn->addLayout(titleRow);
    status_ = new menustyle::TextLine(13, QFont::Normal, Tone::secondary, header);
    headerColumn->addWidget(status_);
    addInset(column, header);

    // 3. The lid picture, 10 below the header; a click turns the light the other way.
    if (parts_.lidPreview) {
        // The factory needs a parent, so the holder is made first; if no picture comes back it is
        // deleted, or it would stay behind as a child outside the layout.
        auto* holder = new QWidget(this);
        auto* holderColumn = new QVBoxLayout(holder);
        holderColumn->setContentsMargins(0, 10, 0, 0);
        if (QWidget* lid = parts_.lidPreview(engine_, holder)) {
            lid_ = lid;
            holderColumn->addWidget(lid);
            watchLidClicks(lid);
            addInset(column, holder);
        } else {
            delete holder;
        }
    }

    // 4. The notice.
    notice_ = new NoticeText({}, this);
    addInset(column, notice_);
    limit_ = new BrightnessLimitStatus([this] { engine_.setFullRange(true); }, this);
    addInset(column, limit_);

    // 5. to 7. The mode group between two dividers.
    addInset(column, new MenuDivider(this));
    modeGroup_ = new QWidget(this);
    auto* group = new QVBoxLayout(modeGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    group->addWidget(new MenuSectionHeader(QString::fromUtf8(MenuViewModel::modeHeader), modeGroup_));
    tileRow_ = new QHBoxLayout;
    tileRow_->setSpacing(6);
    for (Effect e : Effect::allCases) {
        auto* t = new ModeTile(e, modeGroup_);
        // Hidden until showTiles() picks the offered ones. The layout skips hidden tiles and the
        // equal stretch shares the row among the rest: three tiles get (288 - 2 * 6) / 3 = 92 each
        // if their size limits allow.
        t->hide();
        t->onClick = [this, e] { MenuViewModel::chooseMode(engine_, e); };
        tileRow_->addWidget(t, 1);
        allTiles_.push_back(t);
    }
    group->addLayout(tileRow_);
    controls_ = new ModeControls(engine_, parts_.agentsPanel, parts_.showSettings, modeGroup_);
    group->addWidget(controls_);
    addInset(column, modeGroup_);
    addInset(column, new MenuDivider(this));

    // 8. to 10. The rows, wider than the content by their outset.
    settings_ = new MenuRow(QString::fromUtf8(MenuViewModel::settingsTitle),
                            QString::fromUtf8(MenuViewModel::settingsHint), this);
    settings_->onClick = [this] {
        if (parts_.showSettings) parts_.showSettings(std::nullopt);
    };
    column->addWidget(settings_);
    feedback_ = new MenuRow(QString::fromUtf8(MenuViewModel::feedbackTitle), std::nullopt, this);
    feedback_->onClick = [this] {
        if (parts_.feedbackURL) engine_.openURL(parts_.feedbackURL());
    };
    column->addWidget(feedback_);
    quit_ = new MenuRow(QString::fromUtf8(MenuViewModel::quitTitle),
                        QString::fromUtf8(MenuViewModel::quitHint), this);
    quit_->onClick = [this] { engine_.quit(); };
    column->addWidget(quit_);
    auto* settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    // Going through click() gives the key the same path as the mouse, and a disabled row ignores
    // both.
    QObject::connect(settingsKey, &QShortcut::activated, settings_, &QAbstractButton::click);
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    QObject::connect(quitKey, &QShortcut::activated, quit_, &QAbstractButton::click);

    // 11. to 13. The prompts.
    consent_ = new AnalyticsConsentRow(engine_, this);
    addInset(column, consent_);
    sleepNote_ = new SleepLightNote(engine_, this);
    addInset(column, sleepNote_);
    nudge_ = new EmailNudge(engine_, parts_.emailSignup, this);
    addInset(column, nudge_);

    // The signal reports later changes only, hence the direct refresh() after it. The QPointer
    // makes a signal that comes after the view is gone do nothing.
    watch_ = engine_.changed.connect([self = QPointer<MenuView>(this)] {
        if (self) self->refresh();
    });
    refresh();
}

MenuView::~MenuView() = default;

void MenuView::watchLidClicks(QWidget* lid) {
    // The lid picture owns the watch, so the two go together.
    lid->installEventFilter(new ClickWatch(lid, [this] { MenuViewModel::toggleLight(engine_); }));
}

ModeTile* MenuView::tile(Effect effect) const {
    // Looks through the shown tiles only: a mode that exists but is not offered now gives null.
    for (ModeTile* t : tiles_)
        if (t->effect() == effect) return t;
    return nullptr;
}

void MenuView::showTiles(const std::vector<Effect>& modes) {
    // The offered modes come in the order of all modes, so the shown tiles keep it.
    tiles_.clear();
    // Walks all tiles, not the modes, so the ones no longer offered get hidden in the same pass
    // and tiles_ holds exactly the visible choice.
    for (ModeTile* t : allTiles_) {
        const bool offered = std::find(modes.begin(), modes.end(), t->effect()) != modes.end();
        t->setVisible(offered);
        if (offered) tiles_.push_back(t);
    }
}

void MenuView::refresh() {
    const EngineState& s = engine_.state();

    switch_->setOn(s.isOn);
    switch_->setEnabled(MenuViewModel::canUseSwitch(s));
    switch_->setToolTip(QString::fromStdString(MenuViewModel::switchHelp(s)));
    status_->setText(QString::fromStdString(MenuViewModel::status(s)));

    // Both notice widgets follow this one value, so they can never show together. The text is set
    // only for its own kind.
    const MenuViewModel::Notice notice = MenuViewModel::notice(s);
    notice_->setVisible(notice.kind == MenuViewModel::Notice::Kind::text);
    if (notice.kind == MenuViewModel::Notice::Kind::text)
        notice_->setText(QString::fromStdString(notice.text));
    limit_->setVisible(notice.kind == MenuViewModel::Notice::Kind::brightnessLimit);

    modeGroup_->setEnabled(MenuViewModel::modeGroupEnabled(s));
    const bool direct = engine_.isDirect();
    const std::vector<MenuViewModel::Tile> tiles = MenuViewModel::tiles(s, direct);
    std::vector<Effect> modes;
    for (const auto& t : tiles)
        modes.push_back(t.effect);
    // Must run before the loop below: tile() finds only what showTiles() has just listed, and the
    // loop uses its result without a null check.
    showTiles(modes);
    for (const MenuViewModel::Tile& t : tiles) {
        ModeTile* view = tile(t.effect);
        view->setFlags(t.selected, t.live, t.paused);
        view->setToolTip(QString::fromStdString(t.help));
    }
    controls_->refresh();

    quit_->setToolTip(QString::fromStdString(MenuViewModel::quitHelp(s)));
    consent_->refresh();
    sleepNote_->refresh();
    nudge_->refresh();
}

} // namespace quor
