/*
 * Presents the sign-up as one of three faces chosen by the model: the form, a thank-you, or a note
 * that the user signed up before. The constructor creates all of them, and refresh() only switches
 * visibility, enabled state and message text. Typing, Return and the button feed the model, while
 * the model's onChange and the engine's changes both lead back to refresh().
 */
#include "Quor/Interface/Widgets/EmailSignupView.h"

#include "Quor/Interface/Widgets/WindowButtons.h"
#include "Quor/Interface/Widgets/WindowLook.h"
#include "Quor/Interface/Widgets/WindowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quor {

EmailSignupView::EmailSignupView(InterfaceEngine& engine, const std::string& title, bool onGlass,
                                 std::function<void()> onSignedUp, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<EmailSignupModel>(engine, title)), onGlass_(onGlass) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The text is set only here; refresh() uses the model's heading just to decide whether the
    // label shows.
    heading_ = plainLabel(QString::fromStdString(title), quorFont(12, QFont::Medium), this);
    setTextColor(heading_, secondaryColor(palette()));
    column->addWidget(heading_);

    const QFont callout = quorFont(12);
    before_ = new SymbolLabel("checkmark.circle", EmailSignupModel::kSignedUpBefore, callout, this);
    before_->setCentred(onGlass);
    column->addWidget(before_);
    thanks_ = new SymbolLabel("checkmark.circle.fill", EmailSignupModel::kThanks, callout, this);
    thanks_->setTint(QColor(52, 168, 83));
    thanks_->setCentred(onGlass);
    column->addWidget(thanks_);

    form_ = new QWidget(this);
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    field_ = new QLineEdit(form_);
    field_->setPlaceholderText(EmailSignupModel::kPrompt);
    field_->setAccessibleName("Email");
    line->addWidget(field_, 1);
    signUp_ = new QPushButton("Sign Up", form_);
    if (onGlass)
        windowMainButton(signUp_);
    else
        signUp_->setAutoDefault(false);
    line->addWidget(signUp_);
    formColumn->addLayout(line);
    // The reduced-motion setting is read once here, so the spinner keeps the value it had when the
    // view was made.
    spinner_ = new Spinner(engine.state().reduceMotion, form_);
    formColumn->addWidget(spinner_);
    message_ = new QLabel(form_);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(quorFont(11));
    setTextColor(message_, QColor(215, 48, 39));
    formColumn->addWidget(message_);
    column->addWidget(form_);

    model_->onChange = [this] { refresh(); };
    model_->onSignedUp = std::move(onSignedUp);
    // textEdited fires for the user's typing but not for setText(), so filling the field from code
    // does not reach the model. The refresh afterwards brings the button in line with canSubmit()
    // for the new text.
    QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_->edit(text.toStdString());
        refresh();
    });
    // Return in the field submits in every state; the model starts no second request while one is out.
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { model_->submit(); });
    QObject::connect(signUp_, &QPushButton::clicked, this, [this] { model_->submit(); });
    // "emailSignedUp" written anywhere (another sign-up view) shows here at once.
    changed_ = engine.changed.connect([this] { refresh(); });
    refresh();
}

EmailSignupView::~EmailSignupView() = default;

// Derives everything from the model's present state, so it can be called from any of the triggers,
// in any order and repeatedly. shows() has a single value, so at most one of the three faces is
// visible.
void EmailSignupView::refresh() {
    const EmailSignupModel& m = *model_;
    const auto heading = m.heading();
    heading_->setVisible(heading.has_value());
    before_->setVisible(m.shows() == EmailSignupModel::Shows::signedUpBefore);
    thanks_->setVisible(m.shows() == EmailSignupModel::Shows::thanks);
    form_->setVisible(m.shows() == EmailSignupModel::Shows::form);
    // Keeps the button from emitting signals to its listeners while its enabled state is changed
    // here; the block ends with the function.
    const QSignalBlocker blockButton(signUp_);
    signUp_->setEnabled(m.canSubmit());
    spinner_->setVisible(m.state().phase == EmailSignupModel::Phase::sending);
    message_->setVisible(m.state().phase == EmailSignupModel::Phase::invalid);
    // Set in every phase, though the label is visible only in the invalid one.
    message_->setText(QString::fromStdString(m.state().message));
}

// The view is made without a parent, so the caller owns it until it hands it to one. The sign-up
// action is left empty.
std::unique_ptr<QWidget> makeSettingsEmailSignup(InterfaceEngine& engine) {
    return std::make_unique<EmailSignupView>(engine, "Get an email when there's something new", false);
}

} // namespace quor
