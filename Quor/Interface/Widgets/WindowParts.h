#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class QPainter;

namespace quor {

// Small pieces the what's-new, no-logo and sign-up views share.
namespace windowparts {

// The system font at a size in points (logical pixels) and a weight.
QFont font(double size, QFont::Weight weight = QFont::Normal);
// The palette's text colour at an opacity (the Parts' "primary at 6 %").
QColor primary(const QWidget* widget, double opacity = 1);
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
// Outside text: plain, never read as markup.
QLabel* plainLabel(const std::string& text, const QFont& font, QWidget* parent);

} // namespace windowparts

// A symbol and a text on one line ("On" with its check mark, "You're signed up..." with its circle).
class SymbolLabel : public QWidget {
public:
    SymbolLabel(std::string symbol, std::string text, QFont font, QWidget* parent = nullptr);
    // The tint of symbol and text; secondary when not set.
    void setTint(std::optional<QColor> tint);
    void setCentred(bool centred);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    QString text_;
    QFont font_;
    std::optional<QColor> tint_;
    bool centred_ = false;
};

// A text link in the accent colour that runs an action on a click (a mail draft, a web page).
class WindowLink : public QLabel {
public:
    WindowLink(const std::string& text, std::function<void()> action, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> action_;
};

// A small indeterminate progress indicator: its spokes turn while it can be seen, and stand still when reduce
// motion asks.
class Spinner : public QWidget {
public:
    Spinner(bool stillPicture, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    bool still_;
    int step_ = 0;
    QTimer timer_;
};

// The shared window look until the common one takes over: a dark header with the icon, a title and a
// subtitle, and a feature row with its symbol in a faint round badge.
QWidget* makeHeader(const std::string& title, const std::string& subtitle, QWidget* parent);
QWidget* makeRow(const std::string& symbol, const std::string& title, const std::string& text, QWidget* parent);

} // namespace quor
