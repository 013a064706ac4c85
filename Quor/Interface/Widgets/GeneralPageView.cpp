/*
 * Builds the General settings page once and afterwards only shows, hides and refills its parts.
 * User actions go through the model; engine changes come back through one connection to refresh(),
 * which takes a new set of rows from the model and applies it to the widgets. Switches are set
 * there with their signals blocked, so showing a value is never taken for a click. The agent rows
 * and the sign-up form come from factories in the context, either of which may be absent.
 */
#include "Quor/Interface/Widgets/GeneralPageView.h"

#include "Quor/Interface/Widgets/WindowLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quor {

std::unique_ptr<QWidget> makeGeneralPage(SettingsPageContext& context) {
    return std::make_unique<GeneralPageView>(context, GeneralPage::Addresses::fromSettings());
}

namespace {

// The page's first row: the icon, the name over the version, and the update check at the far end.
QWidget* headerRow(QLabel** version, QPushButton** update) {
    // The row is returned without a parent, for addRow() to take over. The label and button handed
    // back through the pointers are its children and live as long as it does.
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 9, 0, 9);
    line->setSpacing(12);
    line->addWidget(new ApplicationIconView(48, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(plainLabel("Velaquor", quorFont(15, QFont::DemiBold), row));
    *version = plainLabel({}, quorFont(12), row);
    setTextColor(*version, secondaryColor(row->palette()));
    texts->addWidget(*version);
    line->addLayout(texts);
    line->addStretch(1);
    *update = new QPushButton("Check for Updates", row);
    line->addWidget(*update, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// The engine is kept by reference and must outlive the page. Every widget that refresh() touches
// is created here, before its first call.
GeneralPageView::GeneralPageView(SettingsPageContext& context, GeneralPage::Addresses addresses)
    : model_(context.engine, std::move(addresses)), engine_(context.engine),
      showSettings_(context.showSettings) {
    // 1. Main section.
    FormSection* main = addSection();
    main->addRow(headerRow(&version_, &update_));
    QObject::connect(update_, &QPushButton::clicked, this, [this] { model_.checkForUpdates(); });

    openAtLogin_ = new FormSwitchRow("Open at login");
    main->addRow(openAtLogin_);
    QObject::connect(openAtLogin_->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        // The page may be destroyed during the model call; the pointer then turns null and no
        // member is touched afterwards.
        QPointer<GeneralPageView> alive(this);
        model_.setOpenAtLogin(on);
        // The switch shows the engine's answer, so a refused change springs back.
        if (alive) refresh();
    });

    shortcut_ = new ShortcutRow(engine_);
    main->addRow(shortcut_);

    menuBarMode_ = new FormSwitchRow("Show mode in menu bar",
                                     "The menu bar icon shows the symbol of the mode you're in.");
    main->addRow(menuBarMode_);
    QObject::connect(menuBarMode_->toggle(), &QAbstractButton::toggled, this,
                     [this](bool on) { model_.setMenuBarShowsMode(on); });

    // Made without a parent: the row takes it over as its trailing control.
    askAgain_ = new QPushButton("Ask Again");
    quit_ = new FormRow("Quitting with the logo off", {}, askAgain_);
    main->addRow(quit_);
    QObject::connect(askAgain_, &QPushButton::clicked, this, [this] {
        QPointer<GeneralPageView> alive(this);
        model_.askAgain();
        if (alive) refresh();
    });

    // 2. The hidden-icon warning. The warning symbol's place leads the title; the title's text begins with
    // a space, as written.
    hiddenIcon_ = addSection();
    openSettings_ = new QPushButton("Open Settings…");
    openSettings_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hiddenIconRow_ = new FormRow(GeneralPage::kHiddenIconTitle, {}, openSettings_);
    auto* symbolPlace = new QWidget(hiddenIconRow_);
    symbolPlace->setFixedSize(13, 13);
    symbolPlace->setAccessibleName("exclamationmark.triangle.fill");
    // Index 0 puts the symbol's place ahead of the title, and stretch 0 leaves the spare width to
    // the title.
    hiddenIconRow_->titleLine()->insertWidget(0, symbolPlace, 0, Qt::AlignVCenter);
    hiddenIcon_->addRow(hiddenIconRow_);
    // There is no desktop page for the status item here: our own settings are where it is switched.
    QObject::connect(openSettings_, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (showSettings_) showSettings_(SettingsTab::general);
    });

    // 3. The agent rows, on a Mac without the LED.
    agents_ = addSection();
    // Both the factory and its result may be null. The section then has no rows, and refresh()
    // keeps it hidden by its row count.
    if (context.pages.agentRows)
        if (std::unique_ptr<QWidget> rows = context.pages.agentRows(engine_)) agents_->addRow(rows.release());

    // 4. Usage.
    FormSection* usage = addSection();
    usage_ = new FormSwitchRow("Share usage data", "Anonymous. Only used to improve Velaquor.");
    usage->addRow(usage_);
    QObject::connect(usage_->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        QPointer<GeneralPageView> alive(this);
        model_.setUsageSharing(on);
        if (alive) refresh();
    });

    // 5. Sign-up, with the links under it.
    signup_ = addSection();
    // release() hands the form to the section, which owns it from then on.
    if (context.pages.emailSignup)
        if (std::unique_ptr<QWidget> form = context.pages.emailSignup(engine_))
            signup_->addRow(form.release());
    // Read once for the links: refresh() does not rebuild them, so their number, labels and
    // targets stay fixed for the life of the page.
    const GeneralPage::Rows rows = model_.rows();
    if (!rows.links.empty()) {
        auto* footer = new QWidget();
        auto* line = new QHBoxLayout(footer);
        line->setContentsMargins(0, 4, 0, 0);
        line->setSpacing(6);
        // This stretch and the one after the loop share the spare width, which centres the links.
        line->addStretch(1);
        for (size_t i = 0; i < rows.links.size(); ++i) {
            // Dots go only between links: three links get two dots.
            if (i > 0) {
                QLabel* dot = plainLabel(QString(QChar(0x00B7)), quorFont(12), footer);
                setTextColor(dot, tertiaryColor(footer->palette()));
                line->addWidget(dot);
            }
            auto* link = new LinkButton(QString::fromStdString(rows.links[i].label), footer);
            link->setFont(quorFont(12));
            link->setToolTip(QString::fromStdString(rows.links[i].url));
            line->addWidget(link);
            links_.push_back(link);
            // The target is copied into the handler, because `rows` is gone once the constructor
            // returns.
            QObject::connect(link, &QAbstractButton::clicked, this,
                             [this, target = rows.links[i]] { model_.open(target); });
        }
        line->addStretch(1);
        signup_->setFooter(footer);
    }

    // Connected only now, since refresh() uses nearly every widget made above; the direct call
    // then fills them for the first time.
    changed_ = engine_.changed.connect([this] { refresh(); });
    refresh();
}

GeneralPageView::~GeneralPageView() = default;

// Can be called at any time and any number of times: it takes everything from the model and keeps
// nothing from the last call.
void GeneralPageView::refresh() {
    const GeneralPage::Rows rows = model_.rows();
    version_->setText(QString::fromStdString(rows.versionText));
    update_->setVisible(rows.checkForUpdates);
    {
        // Unblocked, setChecked() would emit toggled and write the value just read back into the
        // model, followed by another refresh.
        QSignalBlocker quiet(openAtLogin_->toggle());
        openAtLogin_->toggle()->setChecked(rows.openAtLogin);
    }
    shortcut_->setVisible(rows.shortcutRow);
    if (rows.shortcutRow) shortcut_->refresh();
    menuBarMode_->setVisible(rows.menuBarModeRow);
    {
        QSignalBlocker quiet(menuBarMode_->toggle());
        menuBarMode_->toggle()->setChecked(rows.menuBarShowsMode);
    }
    // A missing detail hides the row and leaves its old text in place, which is replaced before
    // the row is next seen.
    quit_->setVisible(rows.quitDetail.has_value());
    if (rows.quitDetail) quit_->setDetail(QString::fromStdString(*rows.quitDetail));
    // The whole section goes, not just its row, so no gap for an empty section stays on the page.
    hiddenIcon_->setVisible(rows.hiddenIconDetail.has_value());
    if (rows.hiddenIconDetail) hiddenIconRow_->setDetail(QString::fromStdString(*rows.hiddenIconDetail));
    // The model may want agent rows when no factory supplied any, so both conditions must hold.
    agents_->setVisible(rows.agentRows && agents_->rowCount() > 0);
    {
        QSignalBlocker quiet(usage_->toggle());
        usage_->toggle()->setChecked(rows.usageSharing);
    }
}

} // namespace quor
