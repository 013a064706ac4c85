/*
 * Lays out a header, an introduction with an e-mail sign-up, and a centred row of text buttons
 * divided by dots. Which buttons the row holds is settled once, in the constructor, by asking the
 * model; the pointers of those left out stay null. Each click is passed on to the model.
 */
#include "Quor/Interface/Widgets/NoLogoView.h"

#include "Quor/Interface/Widgets/EmailSignupView.h"
#include "Quor/Interface/Widgets/Form.h"
#include "Quor/Interface/Widgets/WindowLook.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quor {

namespace {

// The footer's buttons: plain, secondary, 12 points, one line.
class FooterButton : public QPushButton {
public:
    FooterButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setFlat(true);
        setFont(quorFont(12));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The size policy is Fixed, so this hint is the button's exact size: the text's own size and 2
    // more each way. Text 60 wide and 15 high gives 62 by 17.
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
    }

protected:
    // Draws the text alone, without the style's button frame. The underline goes on a copy of the
    // font, so the font that sizeHint() measures stays as it was.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor colour = secondaryColor(palette());
        if (isDown()) colour = primaryColor(palette());
        p.setPen(colour);
        QFont f = font();
        f.setUnderline(underMouse());
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

NoLogoView::NoLogoView(InterfaceEngine& engine, QWidget* parent) : FittedView(420, parent), model_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new QuorHeader(NoLogoModel::kTitle, NoLogoModel::kSubtitle, this));

    auto* middle = new QVBoxLayout;
    middle->setContentsMargins(32, 17, 32, 0);
    middle->setSpacing(14);
    QLabel* intro = plainLabel(NoLogoModel::kIntro, quorFont(13), this);
    intro->setAlignment(Qt::AlignHCenter);
    intro->setWordWrap(true);
    middle->addWidget(intro);
    signup_ = new EmailSignupView(engine, "", true, {}, this);
    middle->addWidget(signup_);
    column->addLayout(middle);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 19, 0, 10);
    footer->setSpacing(8);
    footer->addStretch(1);
    // Each call adds one dot and counts it. The calls are placed so that a dot stands only between
    // two buttons: with both optional buttons there are 3, with one of them 2, with neither 1.
    auto separator = [&] {
        QLabel* dot = plainLabel("·", quorFont(12), this);
        setTextColor(dot, tertiaryColor(palette()));
        footer->addWidget(dot);
        ++separators_;
    };
    supported_ = new FooterButton(NoLogoModel::kSupportedLabel, this);
    footer->addWidget(supported_);
    if (model_.showsSocial()) {
        separator();
        social_ = new FooterButton(QString::fromStdString(model_.socialLabel()), this);
        footer->addWidget(social_);
    }
    separator();
    if (model_.offersLogoGlows()) {
        logoGlows_ = new FooterButton(NoLogoModel::kLogoGlowsLabel, this);
        logoGlows_->setToolTip(QString::fromStdString(model_.logoGlowsHelp()));
        footer->addWidget(logoGlows_);
        separator();
    }
    quit_ = new FooterButton(NoLogoModel::kQuitLabel, this);
    // On macOS Qt takes Qt::CTRL as the Command key, so this is Command-Q there.
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    footer->addWidget(quit_);
    footer->addStretch(1);
    column->addLayout(footer);

    QObject::connect(supported_, &QAbstractButton::clicked, this, [this] { model_.openSupported(); });
    // The optional buttons are tested first because connecting a null sender only yields a
    // warning.
    if (social_) QObject::connect(social_, &QAbstractButton::clicked, this, [this] { model_.openSocial(); });
    if (logoGlows_)
        QObject::connect(logoGlows_, &QAbstractButton::clicked, this, [this] {
            // The alert's loop may run anything; the model talks only to the engine, and the view is not
            // touched afterwards.
            model_.useAnyway();
        });
    QObject::connect(quit_, &QAbstractButton::clicked, this, [this] { model_.quit(); });
}

// The callback is left unnamed because nothing in this view calls it.
std::unique_ptr<QWidget> makeNoLogoView(InterfaceEngine& engine, std::function<void()>) {
    return std::make_unique<NoLogoView>(engine);
}

} // namespace quor
