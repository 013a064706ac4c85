#pragma once

// Our grouped settings form: a page of sections, each a rounded group of rows separated by hairlines, with
// an optional header above and footer below; a row holds a title and an optional detail line on the left and
// one trailing control on the right. Our own switch for the on/off controls and our own link button. The
// pieces only lay out and draw; the page that builds them sets their texts and states from its model (with
// the controls' signals blocked) and forwards their signals.
//
// Sizes: a FormPage is kFormWidth wide and exactly as tall as its content at that width (heightForWidth), so
// the window around it can fit it; rows that are shown or hidden change that height at once.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace quor {

inline constexpr int kFormWidth = 440;

// The on/off switch of the forms: a checkable button drawn as a track with a knob (accent when on). Click
// or Space flips it and emits toggled(bool); setChecked under a QSignalBlocker shows a value silently.
class FormSwitch final : public QAbstractButton {
public:
    explicit FormSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // The focus ring shows only for focus that came from the keyboard, not for the window's first focus.
    bool keyboardFocus_ = false;
};

// A button drawn as a link: accent text, a pointing hand, no frame. Its text is plain text.
class LinkButton final : public QAbstractButton {
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// One row: the title (13) with, when given, a detail line (11, secondary, wrapping) under it, and a trailing
// control centred vertically on the right. Texts are plain text.
class FormRow : public QWidget {
public:
    explicit FormRow(const QString& title, const QString& detail = {}, QWidget* trailing = nullptr,
                     QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty detail hides the line.
    void setDetail(const QString& detail);
    // Replaces the trailing control (the row owns it; the old one is deleted). Null leaves the place empty.
    void setTrailing(QWidget* trailing);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QWidget* trailing() const { return trailing_; }
    // Where the title and the detail sit; a row may put more before the title (a symbol) here.
    QHBoxLayout* titleLine() const { return titleLine_; }

private:
    QHBoxLayout* row_;
    QHBoxLayout* titleLine_;
    QLabel* title_;
    QLabel* detail_;
    QWidget* trailing_ = nullptr;
};

// A row whose control is a FormSwitch.
class FormSwitchRow final : public FormRow {
public:
    explicit FormSwitchRow(const QString& title, const QString& detail = {}, QWidget* parent = nullptr);
    FormSwitch* toggle() const { return switch_; }

private:
    FormSwitch* switch_;
};

// A group of rows with a hairline between each two visible ones. Rows may be any widget (a FormRow, or a
// whole view like the sign-up); hiding a row removes it and its hairline from the group, and a section whose
// every row is hidden shows no box (its header and footer still show unless hidden too).
class FormSection final : public QWidget {
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    // Takes ownership; rows keep the order they were added in.
    void addRow(QWidget* row);
    // A footer under the box (the section owns it). Replaces any earlier one.
    void setFooter(QWidget* footer);
    // A footer of plain secondary text, wrapping.
    QLabel* setFooterText(const QString& text);

    QLabel* headerLabel() const { return header_; }
    QWidget* footer() const { return footer_; }
    int rowCount() const;
    QWidget* row(int index) const;

private:
    class Box;
    QVBoxLayout* column_;
    QLabel* header_ = nullptr;
    Box* box_;
    QWidget* footer_ = nullptr;
};

// A page of sections: kFormWidth wide, its height that of its content.
class FormPage : public QWidget {
public:
    explicit FormPage(QWidget* parent = nullptr);
    // Takes ownership; sections stack in the order they were added.
    FormSection* addSection(FormSection* section);
    FormSection* addSection(const QString& header = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Whatever width it is offered, the page's height at kFormWidth.
    int heightForWidth(int width) const override;

private:
    QVBoxLayout* sections_;
};

} // namespace quor
