/*
 * Connects a shortcut recorder, an application-wide key filter and the row's two buttons. Keys and
 * loss of focus go from the filter to the recorder, which in turn has the filter installed or
 * removed and asks for the beep. After each input refresh() redraws the row from the recorder's
 * view, so the row keeps no recording state of its own.
 */
#include "Quor/Interface/Widgets/ShortcutRow.h"

#include <QHBoxLayout>
#include <QPointer>

namespace quor {

// The filter is built before the recorder, following the member order, yet its callbacks use the
// recorder; they must not run until construction is over.
ShortcutRow::ShortcutRow(InterfaceEngine& engine, QWidget* parent)
    : FormRow("Logo on/off shortcut", " ", nullptr, parent),
      filter_(
          [this](platform::KeyRecorderFilter::Key key) {
              // Guards against the row being deleted while the recorder handles the key; refresh()
              // would then run on a dead object.
              QPointer<ShortcutRow> alive(this);
              recorder_.key(key.keyCode, key.modifiers);
              if (alive) refresh();
          },
          [this] {
              recorder_.focusLost();
              refresh();
          }),
      recorder_(engine, {[this] { filter_.install(); }, [this] { filter_.remove(); },
                         [this] {
                             ++beeps_;
                             platform::KeyRecorderFilter::beep();
                         }}) {
    auto* controls = new QWidget();
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    reset_ = new QPushButton("Reset", controls);
    reset_->setFocusPolicy(Qt::TabFocus);
    button_ = new QPushButton(controls);
    button_->setMinimumWidth(110);
    button_->setFocusPolicy(Qt::TabFocus);
    line->addWidget(reset_);
    line->addWidget(button_);
    setTrailing(controls);
    QObject::connect(reset_, &QPushButton::clicked, this, [this] {
        recorder_.reset();
        refresh();
    });
    QObject::connect(button_, &QPushButton::clicked, this, [this] {
        recorder_.press();
        refresh();
    });
    refresh();
}

ShortcutRow::~ShortcutRow() {
    // The recorder's own end of recording removes the filter; do it while the filter still exists.
    recorder_.stop();
}

void ShortcutRow::refresh() {
    const ShortcutRecorder::View view = recorder_.view();
    setDetail(QString::fromStdString(view.subtitle));
    reset_->setVisible(view.reset);
    button_->setText(QString::fromStdString(view.button));
    // Starts again from the row's palette each time, so the highlight colours disappear once the
    // view is no longer prominent.
    QPalette p = palette();
    if (view.prominent) {
        p.setColor(QPalette::Button, palette().color(QPalette::Highlight));
        p.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    }
    button_->setPalette(p);
}

void ShortcutRow::hideEvent(QHideEvent* event) {
    FormRow::hideEvent(event);
    // Stops only a running recording, so hiding an idle row changes nothing.
    if (recorder_.recording()) {
        recorder_.stop();
        refresh();
    }
}

} // namespace quor
