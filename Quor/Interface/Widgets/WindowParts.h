#pragma once

// Small pieces the what's-new, no-logo and sign-up views share beside the common window look: a symbol with a
// line of text, and the sending indicator.

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

namespace quor {

// A window's content of a fixed width, exactly as tall as its layout is at that width (wrapped lines
// included), so the window around it and a grab of it fit the whole.
class FittedView : public QWidget {
public:
    FittedView(int width, QWidget* parent);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override { return {width_, heightForWidth(width_)}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Keeps its height that of its content as rows come and go and wrapped lines settle.
    bool event(QEvent* event) override;

private:
    int width_;
};

// A symbol and a text on one line ("On" with its check mark, "You're signed up..." with its circle), at
// least 22 points high; the text is plain and elided.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(std::string symbol, const std::string& text, QFont font, QWidget* parent = nullptr);
    // The tint of symbol and text; the secondary colour when not set.
    void setTint(std::optional<QColor> tint);
    void setCentred(bool centred);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    QString text_;
    QFont font_;
    std::optional<QColor> tint_;
    bool centred_ = false;
};

// A small indeterminate progress indicator: its spokes turn while it can be seen, at 12 steps a second, and
// stand still when reduce motion asks for still pictures.
class Spinner : public QWidget {
public:
    explicit Spinner(bool stillPicture, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    bool turning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    bool still_;
    int step_ = 0;
    QTimer timer_;
};

} // namespace quor
