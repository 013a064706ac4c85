#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quor::settingsrows {

// The pieces the Logo, Music and Agents pages are made of: a grouped form of sections, each a header, a
// rounded box of rows with hairlines between the visible ones, and a footer; switch rows and labelled rows;
// our own switch and link button. Sizes are points (logical pixels), fonts the system font, colours the
// palette's.

// Colours the pages share, from the palette: secondary and tertiary text, and the accent.
QColor secondary(const QWidget& widget);
QColor tertiary(const QWidget& widget);
QColor accent(const QWidget& widget);
// The system font at a point size and weight.
QFont systemFont(int points, QFont::Weight weight = QFont::Normal);

// An on/off switch: a capsule with a knob, accent-filled when on.
class Switch final : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button drawn as a link: accent text without a frame, tertiary while disabled.
class LinkButton final : public QAbstractButton {
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section of the form. The header and footer are left out when empty.
class Section : public QWidget {
public:
    explicit Section(const QString& header = {}, QWidget* parent = nullptr);
    // Adds a row to the box; the section takes it.
    QWidget* addRow(QWidget* row);
    QLabel* footer(const QString& text);
    QLabel* headerLabel() const { return header_; }

private:
    QLabel* header_ = nullptr;
    QWidget* box_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// A row: the title and, when given, a smaller detail line under it on the left; the control on the right.
// `detail` receives the detail label so a page can change its text.
QWidget* labelledRow(const QString& title, const QString& detail, QWidget* control,
                     QLabel** detailLabel = nullptr);
// A switch row: title and detail on the left, the switch on the right.
QWidget* switchRow(const QString& title, const QString& detail, Switch* control);

// A page of the settings window: its sections stacked, 440 points wide, as tall as its content.
class Page : public QWidget {
public:
    explicit Page(QWidget* parent = nullptr);
    Section* addSection(Section* section);
    // After rows appear or vanish: the new height goes to whoever fits the window.
    void contentChanged();

private:
    QVBoxLayout* sections_ = nullptr;
};

inline constexpr int pageWidth = 440;

} // namespace quor::settingsrows
