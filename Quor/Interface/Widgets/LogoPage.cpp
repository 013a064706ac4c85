/*
 * Builds the Logo settings page and keeps it in step with its model. The constructor creates the
 * rows, fills both pickers from the model's choice tables, connects the controls and then runs the
 * first render(). From there the flow is a loop: a control calls model_, the engine's changed
 * signal fires, and render() writes a fresh Content back into the same controls. Pickers and model
 * share list positions, so the order in which items are added is the order in which the model
 * reads an index.
 */
#include "Quor/Interface/Widgets/LogoPage.h"

#include "Quor/Interface/Widgets/SettingsWindow.h"

#include "Quor/Interface/Widgets/WindowLook.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace quor {

namespace {

// Both size policies are Fixed, so the box stays at its size hint instead of stretching across the
// row, and AdjustToContents makes that hint follow the items.
QComboBox* picker(const char* name) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->setFont(quorFont(13));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// The name goes to the toggle itself and, with "Row" added, to the row around it: "powerOnly"
// gives "powerOnly" and "powerOnlyRow".
FormSwitchRow* switchRow(const char* title, const char* detail, const char* name) {
    auto* row = new FormSwitchRow(title, detail);
    row->setObjectName(QString(name) + "Row");
    row->toggle()->setObjectName(name);
    return row;
}

} // namespace

LogoPage::LogoPage(InterfaceEngine& engine, QWidget* parent) : FormPage(parent), model_(engine) {
    // ---- Lid closed
    FormSection* lid = addSection(LogoPageModel::lidSection);
    auto* lidControls = new QWidget;
    auto* lidLayout = new QHBoxLayout(lidControls);
    lidLayout->setContentsMargins(0, 0, 0, 0);
    lidLayout->setSpacing(10);
    preview_ = new FormLink("Preview", lidControls);
    preview_->setObjectName("preview");
    lidPicker_ = picker("lidPicker");
    lidPicker_->setAccessibleName(LogoPageModel::lidPickerTitle);
    // The picker is filled before its signal is connected. Adding the first item to an empty combo
    // box moves its index from -1 to 0 and emits currentIndexChanged, which would otherwise reach
    // the model as a choice by the user.
    for (const auto& choice : LogoPageModel::lidChoices)
        lidPicker_->addItem(choice.title);
    lidLayout->addWidget(preview_, 0, Qt::AlignVCenter);
    lidLayout->addWidget(lidPicker_, 0, Qt::AlignVCenter);
    lidRow_ = new FormRow(LogoPageModel::lidTitle, {}, lidControls);
    lidRow_->setObjectName("lidRow");
    lid->addRow(lidRow_);

    glowFor_ = picker("glowFor");
    glowFor_->setAccessibleName(LogoPageModel::glowForTitle);
    for (int minutes : LogoPageModel::minutesChoices)
        glowFor_->addItem(QString::fromStdString(LogoPageModel::minutesTitle(minutes)));
    glowForRow_ = new FormRow(LogoPageModel::glowForTitle, {}, glowFor_);
    glowForRow_->setObjectName("glowForRow");
    lid->addRow(glowForRow_);
    powerOnlyRow_ = switchRow(LogoPageModel::powerOnlyTitle, LogoPageModel::powerOnlyDetail, "powerOnly");
    lid->addRow(powerOnlyRow_);

    // ---- Brightness
    FormSection* brightness = addSection(LogoPageModel::brightnessSection);
    followsScreenRow_ =
        switchRow(LogoPageModel::followsScreenTitle, LogoPageModel::followsScreenDetail, "followsScreen");
    brightness->addRow(followsScreenRow_);
    fullRangeRow_ = switchRow(LogoPageModel::fullRangeTitle, LogoPageModel::fullRangeDetail, "fullRange");
    brightness->addRow(fullRangeRow_);
    auto* run = new QPushButton(LogoPageModel::logoLabButton);
    run->setObjectName("logoLab");
    logoLabRow_ = new FormRow(LogoPageModel::logoLabTitle, {}, run);
    logoLabRow_->setObjectName("logoLabRow");
    brightness->addRow(logoLabRow_);

    // Each control forwards one call. The engine may ask first in a modal alert whose loop redraws this page
    // (or even takes it away), so nothing of the page is touched after the call.
    QPointer<LogoPage> self(this);
    // A combo box reports -1 when nothing is selected. Without the index check the cast to size_t
    // would turn that into a huge position.
    connect(lidPicker_, &QComboBox::currentIndexChanged, this, [self](int index) {
        if (self && index >= 0) self->model_.chooseLidClosed(static_cast<size_t>(index));
    });
    connect(glowFor_, &QComboBox::currentIndexChanged, this, [self](int index) {
        if (self && index >= 0) self->model_.chooseMinutes(static_cast<size_t>(index));
    });
    connect(preview_, &QAbstractButton::clicked, this, [self] {
        if (self) self->model_.preview();
    });
    // toggled also fires when code calls setChecked(), unlike clicked, so this connection relies
    // on the blockers in render() to tell a user's flip from a redraw.
    connect(powerOnlyRow_->toggle(), &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setPowerOnly(on);
    });
    connect(followsScreenRow_->toggle(), &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setFollowsScreen(on);
    });
    connect(fullRangeRow_->toggle(), &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setFullRange(on);
    });
    connect(run, &QAbstractButton::clicked, this, [self] {
        if (self) self->model_.runLogoLab();
    });

    // The connection brings later changes; the direct call after it gives the controls their first
    // values.
    changed_ = engine.changed.connect([this] { render(); });
    render();
}

// Takes one Content snapshot and writes the controls from it, so the rows agree with each other
// even when one setting decides whether another row shows.
void LogoPage::render() {
    LogoPageModel::Content c = model_.content();
    // The blockers last until the function returns. Without them setCurrentIndex() and
    // setChecked() would send the engine's own values back to it as new choices.
    QSignalBlocker blockPicker(lidPicker_), blockMinutes(glowFor_), blockPreview(preview_),
        blockPower(powerOnlyRow_->toggle()), blockScreen(followsScreenRow_->toggle()),
        blockRange(fullRangeRow_->toggle());

    lidPicker_->setCurrentIndex(static_cast<int>(c.lidChoiceIndex));
    lidRow_->setDetail(QString::fromStdString(c.lidDetail));
    preview_->setVisible(c.preview.has_value());
    // Title and enabled state exist only while there is a preview; without one the link is hidden
    // and keeps its old text.
    if (c.preview) {
        preview_->setText(QString::fromStdString(c.preview->title));
        preview_->setEnabled(c.preview->enabled);
        // A new title can change the link's width, so the layout is told to ask for its size
        // again.
        preview_->updateGeometry();
    }

    glowForRow_->setVisible(c.showsClosedRows);
    powerOnlyRow_->setVisible(c.showsClosedRows);
    // The hidden rows' controls are updated too, so they already show the right values when the
    // rows appear.
    glowFor_->setCurrentIndex(static_cast<int>(c.minutesIndex));
    powerOnlyRow_->toggle()->setChecked(c.powerOnly);

    followsScreenRow_->toggle()->setChecked(c.followsScreen);
    fullRangeRow_->toggle()->setChecked(c.fullRange);
    logoLabRow_->setVisible(c.showsLogoLab);
}

std::unique_ptr<QWidget> makeLogoPage(SettingsPageContext& context) {
    return std::make_unique<LogoPage>(context.engine);
}

} // namespace quor
