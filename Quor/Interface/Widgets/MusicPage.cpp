/*
 * Shows one switch and a footer, and keeps the switch in step with the engine. A flip by the user
 * goes to the model, while the engine's changed signal makes render() read the model's content
 * again and set the row from it.
 */
#include "Quor/Interface/Widgets/MusicPage.h"

#include "Quor/Interface/Widgets/SettingsWindow.h"

#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>

namespace quor {

MusicPage::MusicPage(InterfaceEngine& engine, QWidget* parent) : FormPage(parent), model_(engine) {
    FormSection* section = addSection();
    classicRow_ = new FormSwitchRow(MusicPageModel::classicTitle, MusicPageModel::classicDetail);
    classicRow_->setObjectName("classicMusicRow");
    classicRow_->toggle()->setObjectName("classicMusic");
    section->addRow(classicRow_);
    // Below the system with the music mode the section has no row, and its box goes with it: only the footer
    // shows.
    section->setFooterText(MusicPageModel::footer)->setObjectName("footer");

    QPointer<MusicPage> self(this);
    connect(classicRow_->toggle(), &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setClassicMusic(on);
    });
    changed_ = engine.changed.connect([this] { render(); });
    render();
}

void MusicPage::render() {
    MusicPageModel::Content c = model_.content();
    // setChecked() emits toggled when the state changes, which would send the model's own value
    // back to it as if the user had flipped the switch. The blocker holds until render() returns.
    QSignalBlocker block(classicRow_->toggle());
    classicRow_->setVisible(c.showsClassicMusic);
    classicRow_->toggle()->setChecked(c.classicMusic);
}

std::unique_ptr<QWidget> makeMusicPage(SettingsPageContext& context) {
    return std::make_unique<MusicPage>(context.engine);
}

} // namespace quor
