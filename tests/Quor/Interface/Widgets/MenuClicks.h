#pragma once

// Pointer and key input for widget tests on the offscreen platform, sent straight to the widget.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace menutest {

inline void press(QWidget* w, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void release(QWidget* w, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A press and release at the widget's centre (or a point of it).
inline void click(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    press(w, at);
    release(w, at);
}

inline void key(QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

} // namespace menutest
