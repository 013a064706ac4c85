/*
 * Shows a question with a dismiss cross above an optional sign-up form, and plays the animation
 * with which the block leaves. The cross and the form's callback only inform the model; its
 * onChange leads back to refresh(), which sets visibility and starts or resets the animation.
 */
#include "Quor/Interface/Widgets/EmailNudge.h"

#include "Platform/Core/Platform.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quor {

using menustyle::Tone;

EmailNudge::EmailNudge(InterfaceEngine& engine, SignupFactory signup, QWidget* parent)
    : QWidget(parent), model_(engine, platform::mainLoop()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new MenuDivider(this));

    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 6, 0, 6);
    body->setSpacing(8);
    question_ = new QWidget(body_);
    auto* row = new QHBoxLayout(question_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new menustyle::SymbolView("envelope", 12, QSize(16, 16), Tone::secondary, question_));
    auto* text = new menustyle::TextLine(13, QFont::Normal, Tone::primary, question_);
    text->setText(QString::fromUtf8(EmailNudgeModel::question));
    row->addWidget(text, 1);
    dismiss_ =
        new DismissX(16, 10, QFont::DemiBold, QString::fromUtf8(EmailNudgeModel::dismissHelp), question_);
    dismiss_->onClick = [this] { model_.dismiss(); };
    row->addWidget(dismiss_);
    body->addWidget(question_);
    // Both cases are allowed for: no factory at all, and a factory that returns no form.
    if (signup) {
        if (QWidget* form = signup(
                engine, [this] { model_.signedUp(); }, body_))
            body->addWidget(form);
    }
    outer->addWidget(body_);

    fade_ = new QGraphicsOpacityEffect(body_);
    fade_->setOpacity(1);
    // The effect is enabled only while leaving, so at rest the body is painted without it.
    fade_->setEnabled(false);
    body_->setGraphicsEffect(fade_);
    leave_ = new QVariantAnimation(this);
    leave_->setDuration(static_cast<int>(EmailNudgeModel::kLeaveSeconds * 1000));
    leave_->setEasingCurve(QEasingCurve::OutCubic);
    leave_->setStartValue(0.0);
    leave_->setEndValue(1.0);
    // The slide is the top margin growing from 6 to 12 as the body fades: halfway, at t = 0.5, the
    // opacity is 0.5 and the margin 9.
    QObject::connect(leave_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        fade_->setOpacity(1 - t);
        body_->layout()->setContentsMargins(0, 6 + static_cast<int>(6 * t), 0, 6);
    });

    model_.onChange = [this] { refresh(); };
    refresh();
}

void EmailNudge::animateLeaving(bool leaving) {
    // refresh() may run many times during one departure; without this check each run would start
    // the animation again.
    if (leaving == shownLeaving_) return;
    shownLeaving_ = leaving;
    if (leaving) {
        fade_->setEnabled(true);
        leave_->start();
    } else {
        // Stopping leaves the last opacity and margin in place, so both are put back by hand for
        // the next showing.
        leave_->stop();
        fade_->setOpacity(1);
        fade_->setEnabled(false);
        body_->layout()->setContentsMargins(0, 6, 0, 6);
    }
}

void EmailNudge::refresh() {
    // Hidden first, so a nudge that is gone never flashes back at full strength.
    const bool visible = model_.visible();
    setVisible(visible);
    // Only the question row goes during the confirmation; the sign-up form below it stays.
    question_->setVisible(!model_.confirming());
    animateLeaving(model_.leaving());
}

} // namespace quor
