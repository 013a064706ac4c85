#include "Quor/Interface/Widgets/LogoPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace quor {

using namespace settingsrows;

namespace {

QComboBox* picker(const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setFont(systemFont(13));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace

LogoPage::LogoPage(InterfaceEngine& engine, QWidget* parent) : Page(parent), model_(engine) {
    // ---- Lid closed
    Section* lid = addSection(new Section(LogoPageModel::lidSection));
    auto* lidControls = new QWidget;
    auto* lidLayout = new QHBoxLayout(lidControls);
    lidLayout->setContentsMargins(0, 0, 0, 0);
    lidLayout->setSpacing(10);
    preview_ = new LinkButton("Preview", lidControls);
    preview_->setObjectName("preview");
    lidPicker_ = picker("lidPicker", lidControls);
    lidPicker_->setAccessibleName(LogoPageModel::lidPickerTitle);
    for (const auto& choice : LogoPageModel::lidChoices)
        lidPicker_->addItem(choice.title);
    lidLayout->addWidget(preview_, 0, Qt::AlignVCenter);
    lidLayout->addWidget(lidPicker_, 0, Qt::AlignVCenter);
    lid->addRow(labelledRow(LogoPageModel::lidTitle, "", lidControls, &lidDetail_));
    lidDetail_->setObjectName("lidDetail");

    glowFor_ = picker("glowFor", nullptr);
    for (int minutes : LogoPageModel::minutesChoices)
        glowFor_->addItem(QString::fromStdString(LogoPageModel::minutesTitle(minutes)));
    glowForRow_ = lid->addRow(labelledRow(LogoPageModel::glowForTitle, "", glowFor_));
    glowForRow_->setObjectName("glowForRow");

    powerOnly_ = new Switch;
    powerOnly_->setObjectName("powerOnly");
    powerOnlyRow_ =
        lid->addRow(switchRow(LogoPageModel::powerOnlyTitle, LogoPageModel::powerOnlyDetail, powerOnly_));
    powerOnlyRow_->setObjectName("powerOnlyRow");

    // ---- Brightness
    Section* brightness = addSection(new Section(LogoPageModel::brightnessSection));
    followsScreen_ = new Switch;
    followsScreen_->setObjectName("followsScreen");
    brightness->addRow(
        switchRow(LogoPageModel::followsScreenTitle, LogoPageModel::followsScreenDetail, followsScreen_));
    fullRange_ = new Switch;
    fullRange_->setObjectName("fullRange");
    brightness->addRow(switchRow(LogoPageModel::fullRangeTitle, LogoPageModel::fullRangeDetail, fullRange_));
    auto* run = new QPushButton(LogoPageModel::logoLabButton);
    run->setObjectName("logoLab");
    logoLabRow_ = brightness->addRow(labelledRow(LogoPageModel::logoLabTitle, "", run));
    logoLabRow_->setObjectName("logoLabRow");

    // Each control forwards one call. The engine may ask first in a modal alert whose loop redraws this page
    // (or even takes it away), so nothing of the page is touched after the call.
    QPointer<LogoPage> self(this);
    connect(lidPicker_, &QComboBox::currentIndexChanged, this, [self](int index) {
        if (self && index >= 0) self->model_.chooseLidClosed(static_cast<size_t>(index));
    });
    connect(glowFor_, &QComboBox::currentIndexChanged, this, [self](int index) {
        if (self && index >= 0) self->model_.chooseMinutes(static_cast<size_t>(index));
    });
    connect(preview_, &QAbstractButton::clicked, this, [self] {
        if (self) self->model_.preview();
    });
    connect(powerOnly_, &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setPowerOnly(on);
    });
    connect(followsScreen_, &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setFollowsScreen(on);
    });
    connect(fullRange_, &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setFullRange(on);
    });
    connect(run, &QAbstractButton::clicked, this, [self] {
        if (self) self->model_.runLogoLab();
    });

    changed_ = engine.changed.connect([this] { render(); });
    render();
}

void LogoPage::render() {
    LogoPageModel::Content c = model_.content();
    QSignalBlocker blockPicker(lidPicker_), blockMinutes(glowFor_), blockPreview(preview_),
        blockPower(powerOnly_), blockScreen(followsScreen_), blockRange(fullRange_);

    lidPicker_->setCurrentIndex(static_cast<int>(c.lidChoiceIndex));
    lidDetail_->setText(QString::fromStdString(c.lidDetail));
    preview_->setVisible(c.preview.has_value());
    if (c.preview) {
        preview_->setText(QString::fromStdString(c.preview->title));
        preview_->setEnabled(c.preview->enabled);
        preview_->updateGeometry();
    }

    glowForRow_->setVisible(c.showsClosedRows);
    powerOnlyRow_->setVisible(c.showsClosedRows);
    glowFor_->setCurrentIndex(static_cast<int>(c.minutesIndex));
    powerOnly_->setChecked(c.powerOnly);

    followsScreen_->setChecked(c.followsScreen);
    fullRange_->setChecked(c.fullRange);
    logoLabRow_->setVisible(c.showsLogoLab);
    contentChanged();
}

} // namespace quor
