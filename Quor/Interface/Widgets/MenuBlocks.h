#pragma once

// The drop-down panel's building blocks as Qt widgets. Each takes what it shows in its constructor or a
// setter and reports a click through one callback; a setter never runs the callback, so a panel that
// refreshes a block after a refused change shows the old value again. The blocks hold no state of their own
// beyond hover and press (and the sleep-light note, which reads its flag through the engine). The logic
// (faces, shades, texts, the note's due rule) is in Models/MenuBlocks.h. Sizes are logical pixels.

#include "Quor/Engine/Effects.h"
#include "Quor/Interface/Models/InterfaceEngine.h"
#include "Quor/Interface/Models/MenuBlocks.h"
#include "Quor/Interface/Widgets/MenuStyle.h"

#include <QAbstractButton>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quor {

// A switch-style toggle, drawn by us: a capsule in the accent colour when on, with a white knob. Takes its
// size; setOn() shows a value without calling onFlip; a click shows the flipped value and calls onFlip with
// it (the caller decides whether it takes effect and sets the real value back).
class ToggleSwitch final : public QAbstractButton {
public:
    enum class Size { regular, mini };
    explicit ToggleSwitch(Size size = Size::regular, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return isChecked(); }
    std::function<void(bool)> onFlip;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Size size_;
};

// A text-only button in the link style. Takes the title, the font size and weight and, optionally, the
// colour (the accent colour when none); runs onClick.
class LinkButton final : public QAbstractButton {
public:
    LinkButton(const QString& title, double points, QFont::Weight weight = QFont::Normal,
               std::optional<QColor> colour = std::nullopt, QWidget* parent = nullptr);
    std::function<void()> onClick;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::optional<QColor> colour_;
    bool hovering_ = false;
};

// A separator line with 9 points of space above and below. Takes nothing.
class MenuDivider final : public QWidget {
public:
    explicit MenuDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A section heading: the text in 13-point semibold, secondary, with 8 points below. Takes the text.
class MenuSectionHeader final : public QWidget {
public:
    explicit MenuSectionHeader(const QString& text, QWidget* parent = nullptr);
};

// A row that acts like a menu item. Takes the title and an optional key hint (shown at the right in
// tertiary); runs onClick. The highlight (while the pointer is over it) fills the whole widget, and the title
// starts 8 points in from its left edge: lay the row out 8 points wider on each side than the panel's column
// so the title lines up with the rest. The title is never cut: the row is at least as wide as its texts.
class MenuRow final : public QAbstractButton {
public:
    MenuRow(const QString& title, std::optional<QString> shortcut, QWidget* parent = nullptr);
    std::function<void()> onClick;
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::optional<QString> shortcut_;
    bool hovering_ = false;
};

// A labelled switch row: the title in 12 points, an optional smaller detail after it (11 points, secondary),
// a flexible gap of at least 8 and a mini switch at the right. Takes title and detail; setOn() shows a value
// without calling onFlip; a flip calls onFlip with the new value.
class MenuSwitch final : public QWidget {
public:
    MenuSwitch(const QString& title, std::optional<QString> detail, QWidget* parent = nullptr);
    void setOn(bool on) { switch_->setOn(on); }
    bool isOn() const { return switch_->isOn(); }
    ToggleSwitch* toggle() const { return switch_; }
    std::function<void(bool)> onFlip;

private:
    ToggleSwitch* switch_;
};

// A notice paragraph in 12 points, secondary, wrapping onto as many lines as it needs, with 10 points
// above. Takes the text; setText() replaces it.
class NoticeText final : public QWidget {
public:
    explicit NoticeText(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* label_;
};

// The line that reports the system's dimming limit: an orange dot, "Logo dimmed by macOS" and the orange
// "Use Full Brightness" link at the right, with 10 points above. Takes the fix action, run by the link.
class BrightnessLimitStatus final : public QWidget {
public:
    explicit BrightnessLimitStatus(std::function<void()> fix, QWidget* parent = nullptr);
    LinkButton* fixLink() const { return link_; }

private:
    LinkButton* link_;
};

// A small cross that dismisses a note. Takes the frame size, the symbol's point size and weight, and the
// hover help; drawn secondary while hovered, tertiary otherwise; the whole frame takes clicks; runs onClick.
class DismissX final : public QAbstractButton {
public:
    explicit DismissX(int frame = 14, double points = 9, QFont::Weight weight = QFont::Medium,
                      const QString& help = QString::fromUtf8(dismissHelp), QWidget* parent = nullptr);
    std::function<void()> onClick;
    QSize sizeHint() const override { return {frame_, frame_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int frame_;
    double points_;
    bool hovering_ = false;
};

// A mode tile: a rounded button (radius 16, shaded by press and hover) holding a 32-point disc with the
// mode's symbol, the green live dot at the disc's corner when live, and the caption in 10-point medium that
// shrinks to 90 % before it is cut; at least 68 points tall, as wide as it is given. Takes the mode;
// setFlags() sets selected (the accent disc; also the accessible checked state), live and paused (the
// selected disc at half strength); runs onClick. Hover help comes from the panel (setToolTip).
class ModeTile final : public QAbstractButton {
public:
    explicit ModeTile(Effect effect, QWidget* parent = nullptr);
    Effect effect() const { return effect_; }
    void setFlags(bool selected, bool live, bool paused);
    bool selected() const { return selected_; }
    bool live() const { return live_; }
    bool paused() const { return paused_; }
    std::function<void()> onClick;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void nextCheckState() override {}

private:
    Effect effect_;
    bool selected_ = false;
    bool live_ = false;
    bool paused_ = false;
    bool hovering_ = false;
    menustyle::SymbolView* symbol_;
};

// A slider over 0...1 on a fine integer range. setLevel() shows a value without calling onChange (a value
// that is not finite shows as 0); a move calls onChange with the new level, always finite.
class LevelSlider final : public QSlider {
public:
    static constexpr int kSteps = 10000;
    explicit LevelSlider(QWidget* parent = nullptr);
    void setLevel(double level);
    double level() const { return static_cast<double>(value()) / kSteps; }
    std::function<void(double)> onChange;
};

// The one-time note that offers the sleep light: a divider, then "New: Sleep light", the "Turn On" link and
// the dismiss cross. Takes the engine; refresh() shows or hides it by the due rule (hidden, it takes no room,
// divider included). Turn On asks the engine (which may ask the user) and the note goes only when the
// lid-closed light is on afterwards; the cross hides it for good.
class SleepLightNote final : public QWidget {
public:
    explicit SleepLightNote(InterfaceEngine& engine, QWidget* parent = nullptr);
    void refresh();
    LinkButton* turnOnLink() const { return turnOn_; }
    DismissX* dismissCross() const { return dismiss_; }

private:
    SleepLightNoteModel model_;
    LinkButton* turnOn_;
    DismissX* dismiss_;
};

} // namespace quor
