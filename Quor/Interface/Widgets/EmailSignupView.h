#pragma once

#include "Platform/Core/Connection.h"
#include "Quor/Interface/Models/EmailSignup.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace quor {

class Spinner;
class SymbolLabel;

// The newsletter sign-up: an e-mail field with its Sign Up button, the sending indicator and the message
// under it, or the confirmation once signed up. On a glass window background (onGlass) the confirmation is
// centred and the button is the prominent one. onSignedUp runs after a confirmed sign-up and may drop this
// view.
class EmailSignupView : public QWidget {
public:
    EmailSignupView(InterfaceEngine& engine, const std::string& title, bool onGlass,
                    std::function<void()> onSignedUp = {}, QWidget* parent = nullptr);
    ~EmailSignupView() override;

    const EmailSignupModel& model() const { return *model_; }
    QLineEdit* field() const { return field_; }
    QPushButton* signUpButton() const { return signUp_; }

private:
    void refresh();

    std::unique_ptr<EmailSignupModel> model_;
    bool onGlass_;
    QLabel* heading_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* signUp_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* message_ = nullptr;
    SymbolLabel* before_ = nullptr;
    SymbolLabel* thanks_ = nullptr;
    platform::Connection changed_;
};

// The settings' General page's sign-up, as SettingsPages::emailSignup registers it: with its heading, not on
// glass, without a signed-up action.
std::unique_ptr<QWidget> makeSettingsEmailSignup(InterfaceEngine& engine);

} // namespace quor
