#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/WhatsNew11.h"

#include "Quor/Interface/Widgets/WindowParts.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quor {

class EmailSignupView;
class QuorRow;

// The content of the what's-new window of version 1.1: the header, the feature rows (the first with its
// switch-on button for the lid-closed light), the sign-up unless the user had signed up when the window was
// built, and the footer with the feedback link and Done. 420 points wide, as tall as its content.
class WhatsNew11View : public FittedView {
public:
    WhatsNew11View(InterfaceEngine& engine, std::function<void()> done, QWidget* parent = nullptr);

    QPushButton* turnOnButton() const { return turnOn_; }
    QWidget* onLabel() const { return on_; }
    QPushButton* doneButton() const { return done_; }
    // Null when the window was built for a user who had signed up.
    EmailSignupView* signup() const { return signup_; }
    // The hot key's row, whose text names the current key.
    QuorRow* hotKeyRow() const { return hotKeyRow_; }

private:
    void refresh();

    InterfaceEngine& engine_;
    WhatsNew11Model model_;
    QPushButton* turnOn_ = nullptr;
    QWidget* on_ = nullptr;
    QPushButton* done_ = nullptr;
    EmailSignupView* signup_ = nullptr;
    QuorRow* hotKeyRow_ = nullptr;
    platform::Connection changed_;
};

// The window table's factory for "whatsnew".
std::unique_ptr<QWidget> makeWhatsNewView(InterfaceEngine& engine, std::function<void()> close);

} // namespace quor
