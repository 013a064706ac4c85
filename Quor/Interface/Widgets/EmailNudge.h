#pragma once

// The panel's last block, the newsletter nudge: a divider, then "Get an email about new stuff?" with its
// dismiss cross, and the e-mail sign-up below it. Takes the engine and the sign-up's factory (none: no
// sign-up form; the factory gets the callback to run after a successful sign-up). refresh() shows it by the
// nudge's rule (hidden it takes no room); the cross and the confirmation leave with a 0.25 s fade and a 6 pt
// slide. The machine is Models/EmailNudge.h.

#include "Quor/Interface/Models/EmailNudge.h"
#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Widgets/MenuBlocks.h"

#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace quor {

class EmailNudge final : public QWidget {
public:
    using SignupFactory =
        std::function<QWidget*(InterfaceEngine&, std::function<void()> onSignedUp, QWidget* parent)>;

    EmailNudge(InterfaceEngine& engine, SignupFactory signup, QWidget* parent = nullptr);
    void refresh();

    EmailNudgeModel& model() { return model_; }
    QWidget* questionRow() const { return question_; }
    DismissX* dismissCross() const { return dismiss_; }

private:
    void animateLeaving(bool leaving);

    EmailNudgeModel model_;
    QWidget* body_ = nullptr;
    QWidget* question_ = nullptr;
    DismissX* dismiss_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QVariantAnimation* leave_ = nullptr;
    bool shownLeaving_ = false;
};

} // namespace quor
