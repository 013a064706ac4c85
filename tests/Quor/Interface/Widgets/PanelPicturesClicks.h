#pragma once

// Mouse presses and saved pictures for the lid preview, agents panel and banner tests.
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

#include <string>

namespace picturetest {

inline void press(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

inline void release(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A click: press and release at the same place (the widget's centre unless told).
inline void click(QWidget* w, QPointF at = {-1, -1}, Qt::MouseButton button = Qt::LeftButton) {
    if (at.x() < 0) at = QRectF(w->rect()).center();
    press(w, at, button);
    release(w, at, button);
}

// The widget as drawn, saved beside the test for people to look at.
inline QImage snapshot(QWidget* w, const std::string& name) {
    QImage image = w->grab().toImage();
    image.save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png"));
    return image;
}

} // namespace picturetest
