/*
 * Builds the window's content once, from top to bottom, and afterwards keeps two parts of it
 * current: the button or the "On" mark in the first row, and the text of the hot key's row. Clicks
 * go to the model or the engine, and the engine's change signal leads back through refresh, which
 * reads the model again. Whether the sign-up is there is decided only while building.
 */
#include "Quor/Interface/Widgets/WhatsNew11View.h"

#include "Quor/Interface/Models/WindowLook.h"
#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/WindowButtons.h"
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/WindowParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quor {

namespace {
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

WhatsNew11View::WhatsNew11View(InterfaceEngine& engine, std::function<void()> done, QWidget* parent)
    : FittedView(420, parent), engine_(engine), model_(engine) {
    const WindowLook::Badge badge = WindowLook::badgeFor(engine.state().osVersion);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QuorHeader(WhatsNew11Model::kTitle, WhatsNew11Model::kSubtitle, this));

    auto* features = new QVBoxLayout;
    features->setContentsMargins(24, 20, 24, 18);
    features->setSpacing(12);
    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    const auto lid = WhatsNew11Model::lidClosedRow();
    first->addWidget(new QuorRow(qs(lid.symbol), qs(lid.title), qs(lid.text), badge, this), 1);
    // The mark and the button share the end of the row; refresh shows exactly one of them.
    on_ = new SymbolLabel("checkmark.circle.fill", "On", quorFont(12), this);
    first->addWidget(on_, 0, Qt::AlignVCenter);
    turnOn_ = new QPushButton("Turn On…", this);
    windowButton(turnOn_);
    first->addWidget(turnOn_, 0, Qt::AlignVCenter);
    features->addLayout(first);
    const auto rows = model_.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* row = new QuorRow(qs(rows[i].symbol), qs(rows[i].title), qs(rows[i].text), badge, this);
        // The second entry of the model's list is the hot key's. refresh reads the same index, so
        // a change to the order of rows() must be matched in both places. With a shorter list the
        // pointer stays null.
        if (i == 1) hotKeyRow_ = row;
        features->addWidget(row);
    }
    column->addLayout(features);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    // A plain frame line is drawn in the palette's WindowText colour, so the lighter tone has to
    // be set under that role.
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, tertiaryColor(palette()));
    divider->setPalette(line);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(24, 0, 24, 0);
    dividerRow->addWidget(divider);
    column->addLayout(dividerRow);

    if (model_.showsSignup()) {
        auto* signupRow = new QHBoxLayout;
        signupRow->setContentsMargins(24, 16, 24, 0);
        signup_ = new EmailSignupView(engine, WhatsNew11Model::kSignupTitle, true, {}, this);
        signupRow->addWidget(signup_);
        column->addLayout(signupRow);
    }

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 10);
    footer->setSpacing(4);
    QLabel* ask = plainLabel("Got feedback or ideas?", quorFont(13), this);
    setTextColor(ask, secondaryColor(palette()));
    footer->addWidget(ask);
    auto* feedback = new FormLink("Send Feedback", this);
    feedback->setFont(quorFont(13));
    footer->addWidget(feedback);
    footer->addStretch(1);
    done_ = new QPushButton("Done", this);
    windowMainButton(done_);
    footer->addWidget(done_);
    column->addLayout(footer);

    // No widget changes here: the button gives way to the mark when refresh next finds
    // lidClosedOn() true.
    QObject::connect(turnOn_, &QPushButton::clicked, this, [this] { model_.turnOn(); });
    QObject::connect(feedback, &QAbstractButton::clicked, this,
                     [this] { engine_.openURL(model_.feedbackURL()); });
    // The callback is moved into the slot and lives as long as the connection. An empty one leaves
    // the button without effect.
    QObject::connect(done_, &QPushButton::clicked, this, [done = std::move(done)] {
        if (done) done();
    });
    changed_ = engine_.changed.connect([this] { refresh(); });
    // Needed once by hand, as the mark and the button have both just been added. It has to follow
    // their creation, because refresh uses both pointers unchecked.
    refresh();
}

void WhatsNew11View::refresh() {
    const bool on = model_.lidClosedOn();
    on_->setVisible(on);
    turnOn_->setVisible(!on);
    // The text is fetched anew each time because it names the current key; at(1) relies on the
    // list still having its second entry.
    if (hotKeyRow_) hotKeyRow_->textLabel()->setText(qs(model_.rows().at(1).text));
}

std::unique_ptr<QWidget> makeWhatsNewView(InterfaceEngine& engine, std::function<void()> close) {
    return std::make_unique<WhatsNew11View>(engine, std::move(close));
}

} // namespace quor
