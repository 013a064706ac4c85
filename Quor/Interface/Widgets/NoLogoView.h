#pragma once

#include "Quor/Interface/Models/NoLogo.h"

#include "Quor/Interface/Widgets/WindowParts.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QPushButton;

namespace quor {

class EmailSignupView;

// The content of the window shown at launch instead of the menu on a Mac without the logo LED: the header,
// the newsletter sign-up and a footer of links (supported models, the maker's profile), "My logo does glow"
// (only for a model not known to lack the LED) and Quit. 420 points wide, as tall as its content.
class NoLogoView : public FittedView {
public:
    explicit NoLogoView(InterfaceEngine& engine, QWidget* parent = nullptr);

    QAbstractButton* supportedLink() const { return supported_; }
    QAbstractButton* socialLink() const { return social_; }
    // Null for a model known to lack the LED.
    QAbstractButton* logoGlowsButton() const { return logoGlows_; }
    QAbstractButton* quitButton() const { return quit_; }
    EmailSignupView* signup() const { return signup_; }
    // The footer's middle dots, in order.
    int separators() const { return separators_; }

private:
    NoLogoModel model_;
    QAbstractButton* supported_ = nullptr;
    QAbstractButton* social_ = nullptr;
    QAbstractButton* logoGlows_ = nullptr;
    QAbstractButton* quit_ = nullptr;
    EmailSignupView* signup_ = nullptr;
    int separators_ = 0;
};

// The window table's factory for "nologo" (the window's close button is its only way out besides Quit).
std::unique_ptr<QWidget> makeNoLogoView(InterfaceEngine& engine, std::function<void()> close);

} // namespace quor
