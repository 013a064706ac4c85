#include "Quor/Interface/Widgets/WindowParts.h"

#include "Platform/Desktop/QtSymbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>

namespace quor {

namespace windowparts {

QFont font(double size, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(weight);
    return f;
}

QColor primary(const QWidget* widget, double opacity) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

QColor secondary(const QWidget* widget) {
    return primary(widget, 0.55);
}

QColor tertiary(const QWidget* widget) {
    return primary(widget, 0.3);
}

QLabel* plainLabel(const std::string& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace windowparts

SymbolLabel::SymbolLabel(std::string symbol, std::string text, QFont font, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), text_(QString::fromStdString(text)), font_(std::move(font)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SymbolLabel::setTint(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

void SymbolLabel::setCentred(bool centred) {
    centred_ = centred;
    update();
}

QSize SymbolLabel::sizeHint() const {
    QFontMetrics metrics(font_);
    const int symbol = metrics.height();
    return {symbol + 5 + metrics.horizontalAdvance(text_), std::max(22, metrics.height())};
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tint_.value_or(windowparts::secondary(this));
    QFontMetrics metrics(font_);
    const int symbol = metrics.ascent();
    const int textWidth = metrics.horizontalAdvance(text_);
    const int whole = symbol + 5 + textWidth;
    const int x = centred_ ? (width() - whole) / 2 : 0;
    const double y = (height() - symbol) / 2.0;
    platform::Symbols::draw(p, symbol_, QRectF(x, y, symbol, symbol), tint);
    p.setFont(font_);
    p.setPen(tint);
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, std::max(0, width() - x - symbol - 5));
    p.drawText(QRect(x + symbol + 5, 0, width() - x - symbol - 5, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

WindowLink::WindowLink(const std::string& text, std::function<void()> action, QWidget* parent)
    : QLabel(QString::fromStdString(text), parent), action_(std::move(action)) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    setPalette(palette);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WindowLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) {
        // The action may open a modal alert whose loop rebuilds the view: nothing of this link after it.
        auto action = action_;
        action();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void WindowLink::enterEvent(QEnterEvent* event) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QLabel::enterEvent(event);
}

void WindowLink::leaveEvent(QEvent* event) {
    QFont f = font();
    f.setUnderline(false);
    setFont(f);
    QLabel::leaveEvent(event);
}

Spinner::Spinner(bool stillPicture, QWidget* parent) : QWidget(parent), still_(stillPicture) {
    setFixedSize(16, 16);
    timer_.setInterval(83); // 12 steps a second: a spinner needs no more
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) {
    if (!still_) timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        QColor c = windowparts::primary(this, 0.15 + 0.6 * (((i - step_ + 8) % 8) / 7.0));
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        const double angle = i * M_PI / 4;
        p.drawLine(QPointF(std::cos(angle) * 3.5, std::sin(angle) * 3.5),
                   QPointF(std::cos(angle) * 6.5, std::sin(angle) * 6.5));
    }
}

namespace {

class PlainHeader : public QWidget {
public:
    PlainHeader(const std::string& title, const std::string& subtitle, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(32, 28, 32, 16);
        column->setSpacing(10);
        auto* icon = new QWidget(this);
        icon->setFixedSize(56, 56);
        icon_ = icon;
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QPalette white = palette();
        white.setColor(QPalette::WindowText, Qt::white);
        auto* heading = windowparts::plainLabel(title, windowparts::font(20, QFont::DemiBold), this);
        heading->setPalette(white);
        heading->setAlignment(Qt::AlignHCenter);
        texts->addWidget(heading);
        if (!subtitle.empty()) {
            auto* line = windowparts::plainLabel(subtitle, windowparts::font(13), this);
            QPalette dim = white;
            dim.setColor(QPalette::WindowText, QColor(255, 255, 255, 153));
            line->setPalette(dim);
            line->setAlignment(Qt::AlignHCenter);
            line->setWordWrap(true);
            texts->addWidget(line);
        }
        column->addLayout(texts);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient back(0, 0, 0, height());
        back.setColorAt(0, QColor::fromRgbF(0.09f, 0.09f, 0.09f));
        back.setColorAt(1, QColor::fromRgbF(0.03f, 0.03f, 0.03f));
        p.fillRect(rect(), back);
        QRadialGradient light(rect().center(), 150);
        light.setColorAt(4.0 / 150, QColor(255, 255, 255, 61));
        light.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(rect(), light);
        const QIcon appIcon = QApplication::windowIcon();
        if (!appIcon.isNull()) p.drawPixmap(icon_->geometry(), appIcon.pixmap(56, 56));
    }

private:
    QWidget* icon_ = nullptr;
};

class Badge : public QWidget {
public:
    Badge(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) { setFixedSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(windowparts::primary(this, 0.08));
        p.drawEllipse(rect());
        platform::Symbols::draw(p, symbol_, QRectF(10, 10, 14, 14), windowparts::primary(this, 0.85));
    }

private:
    std::string symbol_;
};

} // namespace

QWidget* makeHeader(const std::string& title, const std::string& subtitle, QWidget* parent) {
    return new PlainHeader(title, subtitle, parent);
}

QWidget* makeRow(const std::string& symbol, const std::string& title, const std::string& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new Badge(symbol, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(windowparts::plainLabel(title, windowparts::font(13, QFont::DemiBold), row));
    auto* explanation = windowparts::plainLabel(text, windowparts::font(12), row);
    QPalette dim = explanation->palette();
    dim.setColor(QPalette::WindowText, windowparts::secondary(row));
    explanation->setPalette(dim);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    line->addLayout(texts, 1);
    return row;
}

} // namespace quor
