/*
 * Implements the panel's rows, buttons, tiles and notes, many of them painted by hand. User input
 * arrives through a Qt signal, clicked or valueChanged, and is passed to a std::function that is
 * looked up at that moment, so an owner may assign it after construction or leave it empty. Values
 * travel the other way through setters that block signals, which keeps a refresh from looking like
 * user input. Hover handlers only store a flag and ask for a repaint; the paint code then picks
 * its shades from that flag, the press state and the palette.
 */
#include "Quor/Interface/Widgets/MenuBlocks.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quor {

using menustyle::Tone;

namespace {
// Own-drawn controls fade while disabled, like the platform's.
constexpr double kDisabledOpacity = 0.5;

// fillPath() uses no pen, so the shape gets no outline whatever pen the painter holds.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}
} // namespace

// ---- ToggleSwitch ----

ToggleSwitch::ToggleSwitch(Size size, QWidget* parent) : QAbstractButton(parent), size_(size) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // clicked carries the state after the flip and is not emitted by setChecked(), so a value set
    // from code does not reach onFlip.
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        if (onFlip) onFlip(checked);
    });
}

void ToggleSwitch::setOn(bool on) {
    // The blocker silences toggled as well, so a listener connected straight to the button hears
    // nothing from setOn().
    QSignalBlocker block(this);
    setChecked(on);
    update();
}

QSize ToggleSwitch::sizeHint() const {
    return size_ == Size::regular ? QSize(32, 18) : QSize(24, 14);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    const QSize hint = sizeHint();
    // The capsule keeps the hinted size and is centred vertically if the widget is taller. For the
    // regular size the radius is 18 / 2 = 9, which makes the ends half circles.
    QRectF track(0, (height() - hint.height()) / 2.0, hint.width(), hint.height());
    const double radius = track.height() / 2;
    // Pressing darkens only the off state; a switch that is on keeps the plain accent colour.
    const QColor fill =
        isChecked() ? menustyle::accent(palette()) : menustyle::primary(palette(), isDown() ? 0.2 : 0.14);
    fillRounded(painter, track, radius, fill);
    const double inset = 1.5;
    const double knob = track.height() - 2 * inset;
    // The knob keeps 1.5 from the capsule's edge on both sides. Regular: the knob is 18 - 3 = 15
    // wide, at x = 1.5 when off and 32 - 1.5 - 15 = 15.5 when on. Mini: 11 wide, at 1.5 or 11.5.
    const double x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    QRectF knobRect(x, track.top() + inset, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

// ---- LinkButton ----

LinkButton::LinkButton(const QString& title, double points, QFont::Weight weight,
                       std::optional<QColor> colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
    setText(title);
    setFont(menustyle::font(points, weight));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

QSize LinkButton::sizeHint() const {
    QFontMetrics m(font());
    // With a Fixed size policy this hint is the width a layout gives the link, so the two extra
    // pixels are the only slack the text has.
    return {m.horizontalAdvance(text()) + 2, m.height()};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    QColor c = colour_ ? *colour_ : menustyle::accent(palette());
    // Press is tested before hover because the pointer is normally over the link while it is
    // pressed, and the darker shade should win.
    if (isDown())
        c = c.darker(130);
    else if (hovering_)
        c = c.lighter(112);
    painter.setPen(c);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void LinkButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- MenuDivider ----

MenuDivider::MenuDivider(QWidget* parent) : QWidget(parent) {
    // The height is the two gaps plus the line, 19 in all. paintEvent() draws the line at y = 9,
    // so the two must change together.
    setFixedHeight(9 + 1 + 9);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MenuDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 9, width(), 1), menustyle::primary(palette(), 0.12));
}

// ---- MenuSectionHeader ----

MenuSectionHeader::MenuSectionHeader(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(menustyle::label(text, 13, QFont::DemiBold, Tone::secondary, false, this));
}

// ---- MenuRow ----

namespace {
// sizeHint() and paintEvent() both use the insets, so the room measured for the texts is the room
// they are drawn in.
constexpr int kRowInsetX = 8;
constexpr int kRowInsetY = 4;
constexpr int kRowSpacing = 6;
} // namespace

MenuRow::MenuRow(const QString& title, std::optional<QString> shortcut, QWidget* parent)
    : QAbstractButton(parent), shortcut_(std::move(shortcut)) {
    setText(title);
    setFont(menustyle::font(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

QSize MenuRow::sizeHint() const {
    QFontMetrics m(font());
    // A title 100 wide gives 8 + 100 + 8 = 116; a key hint 30 wide adds 6 + 30, making 152.
    int width = kRowInsetX + m.horizontalAdvance(text()) + kRowInsetX;
    if (shortcut_) width += kRowSpacing + m.horizontalAdvance(*shortcut_);
    return {width, m.height() + 2 * kRowInsetY};
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    // Press counts as hover, so the row stays lit while it is held down. An opacity of 0 skips the
    // fill and leaves the panel's own background.
    const double highlight = menuRowHighlightOpacity(hovering_ || isDown());
    if (highlight > 0) fillRounded(painter, QRectF(rect()), 8, menustyle::primary(palette(), highlight));
    painter.setFont(font());
    // Title and key hint share this rectangle and are aligned to opposite ends. They keep apart
    // because the minimum width counts both texts and the gap between them.
    const QRect inner = rect().adjusted(kRowInsetX, kRowInsetY, -kRowInsetX, -kRowInsetY);
    painter.setPen(menustyle::text(palette(), Tone::primary));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (shortcut_) {
        painter.setPen(menustyle::text(palette(), Tone::tertiary));
        painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, *shortcut_);
    }
}

void MenuRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- MenuSwitch ----

MenuSwitch::MenuSwitch(const QString& title, std::optional<QString> detail, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(menustyle::label(title, 12, QFont::Normal, Tone::primary, false, this));
    if (detail) layout->addWidget(menustyle::label(*detail, 11, QFont::Normal, Tone::secondary, false, this));
    // A box layout puts no spacing of its own around spacer items, so the gap before the switch is
    // one spacing of 4 plus this 8 - 4 = 4, which makes 8. The stretch then takes whatever width
    // is left.
    layout->addSpacing(8 - layout->spacing());
    layout->addStretch(1);
    switch_ = new ToggleSwitch(ToggleSwitch::Size::mini, this);
    switch_->setAccessibleName(title);
    layout->addWidget(switch_);
    // The row occupies the inner switch's callback to pass flips on. Assigning toggle()->onFlip
    // from outside would replace this link and silence the row's own onFlip.
    switch_->onFlip = [this](bool on) {
        if (onFlip) onFlip(on);
    };
}

// ---- NoticeText ----

NoticeText::NoticeText(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    label_ = menustyle::label(text, 12, QFont::Normal, Tone::secondary, true, this);
    layout->addWidget(label_);
}

void NoticeText::setText(const QString& text) {
    label_->setText(text);
}

QString NoticeText::text() const {
    return label_->text();
}

// ---- BrightnessLimitStatus ----

namespace {
// A filled circle as large as its fixed size. With no pen, no outline adds to the diameter.
class Dot final : public QWidget {
public:
    Dot(QColor colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};
} // namespace

BrightnessLimitStatus::BrightnessLimitStatus(std::function<void()> fix, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new Dot(menustyle::orange, 6, this));
    layout->addWidget(menustyle::label(QString::fromUtf8(brightnessLimit::text), 12, QFont::Normal,
                                       Tone::secondary, false, this));
    layout->addSpacing(4 - layout->spacing());
    layout->addStretch(1);
    link_ = new LinkButton(QString::fromUtf8(brightnessLimit::fixTitle), 12, QFont::Medium, menustyle::orange,
                           this);
    link_->setToolTip(QString::fromUtf8(brightnessLimit::fixHelp));
    // An empty action is allowed: LinkButton tests its callback before calling it.
    link_->onClick = std::move(fix);
    layout->addWidget(link_);
}

// ---- DismissX ----

DismissX::DismissX(int frame, double points, QFont::Weight weight, const QString& help, QWidget* parent)
    : QAbstractButton(parent), frame_(frame), points_(points) {
    setFixedSize(frame, frame);
    setToolTip(help);
    // The cross has no text, so the help string also serves as its name for assistive tools.
    setAccessibleName(help);
    setFont(menustyle::font(points, weight));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

void DismissX::paintEvent(QPaintEvent*) {
    // Drawn as two strokes until the symbol catalogue exists: the "xmark" at the symbol's size.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The arm is measured from the centre outwards: at 9 points it is 3.24, so the cross spans
    // about 6.5 of the default 14 frame, and the rest is margin that still takes clicks.
    const double arm = points_ * 0.36;
    // The rectangle is converted to QRectF first because the integer centre of a 14-wide QRect is
    // 6, while this gives the true middle, 7.
    const QPointF c = QRectF(rect()).center();
    const bool bold = font().weight() >= QFont::DemiBold;
    painter.setPen(QPen(menustyle::text(palette(), hovering_ ? Tone::secondary : Tone::tertiary),
                        bold ? 1.6 : 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
}

void DismissX::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DismissX::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- ModeTile ----

namespace {
constexpr int kTileRadius = 16;
constexpr int kDisc = 32;
constexpr int kTileSpacing = 6;
constexpr int kTileMinHeight = 68;
constexpr double kCaptionPoints = 10;
} // namespace

ModeTile::ModeTile(Effect effect, QWidget* parent) : QAbstractButton(parent), effect_(effect) {
    const TileFace face = tileFace(effect);
    // The caption is stored as the button's text, which sizeHint() and paintEvent() both measure.
    setText(QString::fromUtf8(face.caption));
    setAccessibleName(text());
    // Checkable only to expose the selection as a checked state. nextCheckState() is overridden to
    // do nothing, so a click leaves the state alone and setFlags() is what changes it.
    setCheckable(true);
    setFont(menustyle::font(kCaptionPoints, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    symbol_ = new menustyle::SymbolView(face.symbol, 13, QSize(20, 20), Tone::primary, this);
    // The symbol is a child widget lying over the disc. Letting mouse events through makes a click
    // on it land on the tile.
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
}

void ModeTile::setFlags(bool selected, bool live, bool paused) {
    // Unchanged flags return early, so a panel may call this on every refresh without causing
    // repaints.
    if (selected == selected_ && live == live_ && paused == paused_) return;
    selected_ = selected;
    live_ = live;
    paused_ = paused;
    // setChecked() would emit toggled; blocked, the new state stays silent like the other setters
    // here.
    QSignalBlocker block(this);
    setChecked(selected);
    update();
}

QSize ModeTile::sizeHint() const {
    QFontMetrics m(font());
    // The tile asks for its caption plus 4 on each side, but for no less than the disc plus the
    // same margin, 40.
    return {std::max(kDisc + 8, m.horizontalAdvance(text()) + 8), kTileMinHeight};
}

QSize ModeTile::minimumSizeHint() const {
    // Narrower than the hint on purpose and independent of the caption, so a tight row can squeeze
    // the tile down to 36 and leave the caption to adapt in paintEvent().
    return {kDisc + 4, kTileMinHeight};
}

void ModeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    const QPalette& pal = palette();
    fillRounded(painter, QRectF(rect()), kTileRadius,
                menustyle::primary(pal, tileBackgroundOpacity(isDown(), hovering_)));

    // The caption: its own size, else 90 % of it, else cut.
    QFont captionFont = font();
    QFontMetrics m(captionFont);
    const int room = width() - 8;
    // The smaller font is max(1, round(10 * 0.9)) = 9 pixels. The metrics are taken again because
    // the vertical layout below and the final cut both depend on them.
    if (m.horizontalAdvance(text()) > room) {
        captionFont.setPixelSize(std::max(1, static_cast<int>(std::lround(kCaptionPoints * 0.9))));
        m = QFontMetrics(captionFont);
    }
    const int contentHeight = kDisc + kTileSpacing + m.height();
    // Disc, gap and caption are centred as one block. With a caption 12 high the block is 32 + 6 +
    // 12 = 50, so in a tile 68 high it starts at 9.
    const int top = (height() - contentHeight) / 2;
    const QRectF disc((width() - kDisc) / 2.0, top, kDisc, kDisc);

    const TileDisc layers = tileDisc(selected_, paused_);
    QColor fill = layers.accent ? menustyle::accent(pal) : menustyle::primary(pal, 1.0);
    // The layer's opacity multiplies the alpha the colour already has, so a translucent palette
    // colour stays translucent in proportion.
    fill.setAlphaF(static_cast<float>(fill.alphaF() * layers.fillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    // The symbol is placed here because the disc's position depends on the caption font chosen
    // above. In a tile 80 wide the disc's centre is at 40, so the 20-wide symbol goes to x = 30.
    // Moving it to where it already is has no effect.
    symbol_->move(static_cast<int>(disc.center().x()) - symbol_->width() / 2,
                  static_cast<int>(disc.center().y()) - symbol_->height() / 2);

    if (live_) {
        // The dot reaches 3 beyond the disc's right and top edges: with the disc ending at x = 56
        // it spans 51 to 59.
        const QRectF dot(disc.right() - 8 + 3, disc.top() - 3, 8, 8);
        painter.setBrush(menustyle::green);
        painter.drawEllipse(dot);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(menustyle::background(pal), 1.5));
        // The ring in the background colour separates the dot from the disc. A pen is centred on
        // its path, so insetting by half of 1.5 keeps the stroke inside the 8-wide dot and leaves
        // a green core of 5.
        painter.drawEllipse(dot.adjusted(0.75, 0.75, -0.75, -0.75));
    }

    painter.setFont(captionFont);
    painter.setPen(menustyle::text(pal, Tone::secondary));
    const QRect caption(4, top + kDisc + kTileSpacing, room, m.height());
    // elidedText() returns the caption unchanged when it fits, so this cuts only what is still too
    // wide in the smaller font.
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
                     m.elidedText(text(), Qt::ElideRight, room));
}

void ModeTile::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ModeTile::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- LevelSlider ----

LevelSlider::LevelSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kSteps);
    // With 10000 steps an arrow key moves 100, or 1 %, and a page step 1000, or 10 %.
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QSlider::valueChanged, this, [this] {
        if (onChange) onChange(level());
    });
}

void LevelSlider::setLevel(double level) {
    // This must come before the clamp: NaN passes through std::clamp unchanged and has no
    // meaningful rounded integer. Infinity also becomes 0 here, not 1.
    if (!std::isfinite(level)) level = 0;
    // Levels are rounded to the nearest step, so 0.33333 becomes 3333 and level() then returns
    // 0.3333. Don't expect to read back exactly the value that was set.
    const int steps = static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * kSteps));
    QSignalBlocker block(this);
    setValue(steps);
}

// ---- SleepLightNote ----

SleepLightNote::SleepLightNote(InterfaceEngine& engine, QWidget* parent) : QWidget(parent), model_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The divider is a child of the note, so hiding the note hides its line too.
    column->addWidget(new MenuDivider(this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    auto* title = menustyle::label(QString::fromUtf8(SleepLightNoteModel::title), 13, QFont::Normal,
                                   Tone::primary, false, this);
    // Minimum keeps the title from being squeezed below its text width; spare width goes to the
    // stretch after it.
    title->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    row->addWidget(title);
    row->addStretch(1);
    turnOn_ = new LinkButton(QString::fromUtf8(SleepLightNoteModel::turnOnTitle), 13, QFont::Normal,
                             std::nullopt, this);
    turnOn_->setToolTip(QString::fromUtf8(SleepLightNoteModel::turnOnHelp));
    row->addWidget(turnOn_);
    dismiss_ = new DismissX(14, 9, QFont::Medium, QString::fromUtf8(dismissHelp), this);
    row->addWidget(dismiss_);
    column->addLayout(row);

    turnOn_->onClick = [this] {
        // The engine may ask the user first; the alert's loop may rebuild the panel around us.
        QPointer<SleepLightNote> self(this);
        model_.turnOn();
        if (self) refresh();
    };
    dismiss_->onClick = [this] {
        model_.dismiss();
        refresh();
    };
    // Runs last, so the note starts out shown or hidden by the rule. After that it is checked
    // again when one of its two buttons is used or the owner calls refresh().
    refresh();
}

void SleepLightNote::refresh() {
    setVisible(model_.due());
}

} // namespace quor
