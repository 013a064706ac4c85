#include "Quor/Interface/Widgets/WindowButtons.h"

#include <QPalette>
#include <QPushButton>

namespace quor {

namespace {
// The regular control size: a button as tall as the platform's standard push button, never squeezed.
void regularSize(QPushButton* button) {
    button->setMinimumHeight(button->sizeHint().height());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
} // namespace

void windowButton(QPushButton* button) {
    if (!button) return;
    regularSize(button);
}

void windowMainButton(QPushButton* button) {
    if (!button) return;
    // Bordered and prominent: the accent fills it and its label turns to the accent's text colour.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
    button->setAutoDefault(false);
    regularSize(button);
}

} // namespace quor
