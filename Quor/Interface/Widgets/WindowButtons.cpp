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
    // A disabled main button keeps the platform's dimmed look.
    QPalette palette = button->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
    }
    button->setPalette(palette);
    button->setAutoDefault(false);
    regularSize(button);
}

} // namespace quor
