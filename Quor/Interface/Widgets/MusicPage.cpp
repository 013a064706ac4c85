#include "Quor/Interface/Widgets/MusicPage.h"

#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>

namespace quor {

using namespace settingsrows;

MusicPage::MusicPage(InterfaceEngine& engine, QWidget* parent) : Page(parent), model_(engine) {
    Section* section = addSection(new Section);
    classic_ = new Switch;
    classic_->setObjectName("classicMusic");
    classicRow_ =
        section->addRow(switchRow(MusicPageModel::classicTitle, MusicPageModel::classicDetail, classic_));
    classicRow_->setObjectName("classicMusicRow");
    section->footer(MusicPageModel::footer)->setObjectName("footer");

    QPointer<MusicPage> self(this);
    connect(classic_, &QAbstractButton::toggled, this, [self](bool on) {
        if (self) self->model_.setClassicMusic(on);
    });
    changed_ = engine.changed.connect([this] { render(); });
    render();
}

void MusicPage::render() {
    MusicPageModel::Content c = model_.content();
    QSignalBlocker block(classic_);
    classicRow_->setVisible(c.showsClassicMusic);
    // Below the system with the music mode the box has no rows; only the footer shows.
    classicRow_->parentWidget()->setVisible(c.showsClassicMusic);
    classic_->setChecked(c.classicMusic);
    contentChanged();
}

} // namespace quor
