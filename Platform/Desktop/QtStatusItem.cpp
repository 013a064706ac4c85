/*
 * Keeps a tray icon in step with an image and a highlight flag. The setters store a changed value
 * and call redraw, which renders a fresh pixmap with the current palette and screen ratio and
 * gives it to the icon. Presses travel the other way, from the icon's activated signal to the
 * stored handler, with the state of the Alt key.
 */
#include "Platform/Desktop/QtStatusItem.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cmath>

namespace platform {

namespace {
// In logical pixels; also the least width, so an icon is never narrower than a square.
constexpr double canvasHeight = 24;
} // namespace

QtStatusItem::QtStatusItem(SymbolDrawer symbols)
    : icon_(std::make_unique<QSystemTrayIcon>()), symbols_(std::move(symbols)) {
    // The tray reports presses as they happen, not on release: left (Trigger, or DoubleClick for a second
    // press soon after the first) and right (Context).
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
        // Other activations, such as a middle click, are dropped.
        bool press = why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick ||
                     why == QSystemTrayIcon::Context;
        if (!press || !onMouseDown_) return;
        // Held during the press (the event's state, which is all a quick click leaves) or now.
        bool option = QGuiApplication::keyboardModifiers().testFlag(Qt::AltModifier) ||
                      QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
        // Called through a copy, so that the handler may replace itself through onMouseDown while
        // it runs.
        auto handler = onMouseDown_;
        handler(option);
    });
    // Drawn before show, so the tray receives a picture from the start.
    redraw();
    icon_->show();
}

// Destroying icon_ also ends the connection whose lambda holds this.
QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::setImage(const Image& image) {
    // An equal image returns early and spares the tray a new icon.
    if (image == image_) return;
    image_ = image;
    redraw();
}

void QtStatusItem::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    redraw();
}

void QtStatusItem::onMouseDown(std::function<void(bool optionHeld)> handler) {
    onMouseDown_ = std::move(handler);
}

std::optional<ScreenRect> QtStatusItem::screenRect() const {
    QRect r = icon_->geometry();
    // The tray gave no place; panelFrame takes an absent rectangle as a sign to use the pointer.
    if (r.isEmpty()) return std::nullopt;
    return ScreenRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

bool QtStatusItem::isShowing() const {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !icon_->isVisible()) return false;
    // An XEmbed icon the tray has not taken in yet has no geometry; a StatusNotifierItem never has one, and
    // counts as showing once a watcher exists.
    QRect r = icon_->geometry();
    if (r.isEmpty()) return QGuiApplication::platformName() != QLatin1String("xcb");
    // A place that touches no screen counts as not showing.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(r)) return true;
    return false;
}

QPixmap QtStatusItem::render(const Image& image, bool highlighted, const QColor& ink, double devicePixelRatio,
                             const SymbolDrawer& symbols) {
    // A width of 30.2 becomes 31, while 10, NaN or infinity become 24. At ratio 1.5 the 31 × 24
    // canvas takes 47 × 36 device pixels, as 46.5 is rounded up to keep the edge.
    double width =
        std::isfinite(image.width) && image.width >= canvasHeight ? std::ceil(image.width) : canvasHeight;
    QPixmap pixmap(
        QSize(int(std::ceil(width * devicePixelRatio)), int(std::ceil(canvasHeight * devicePixelRatio))));
    // Set before the painter opens, so that all coordinates below are logical pixels at whatever
    // ratio.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlighted) {
        QColor back = ink;
        // A quarter-opaque ink, so the image drawn over it in full ink stays readable.
        back.setAlphaF(0.25f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(back);
        painter.drawRoundedRect(QRectF(0, 0, width, canvasHeight), 5, 5);
    }
    QPointF centre(width / 2, canvasHeight / 2);
    switch (image.kind) {
    case Image::Kind::ring:
        // The pen straddles the radius: 2 wide on radius 7 covers 6 to 8, so the ring's outer edge
        // matches the disc's.
        painter.setPen(QPen(ink, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 7, 7);
        break;
    case Image::Kind::disc:
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(centre, 8, 8);
        break;
    case Image::Kind::symbol:
        if (symbols) {
            painter.setPen(ink);
            painter.setBrush(ink);
            // The box leaves 1 pixel at each side and 3 above and below (3 + 18 + 3 = 24); the
            // narrowest canvas gives 22 × 18.
            symbols(painter, image.symbol, QRectF(1, 3, width - 2, 18));
        }
        break;
    }
    return pixmap;
}

void QtStatusItem::redraw() {
    QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen attached the icon is drawn at ratio 1.
    double ratio = screen ? screen->devicePixelRatio() : 1.0;
    icon_->setIcon(QIcon(render(image_, highlighted_, ink, ratio, symbols_)));
    icon_->setToolTip(QString::fromStdString(image_.accessibilityText));
}

// Passes a copy of the drawer, so the bar can make further items and need not outlive them.
std::unique_ptr<StatusItem> QtStatusBar::makeItem() {
    return std::make_unique<QtStatusItem>(symbols_);
}

} // namespace platform
