#pragma once

class QPushButton;

namespace quor {

// The two button looks of the what's-new windows (and the no-logo window's sign-up): a secondary button at
// the regular control size in the style it comes with, and the main button, filled with the accent colour.
void windowButton(QPushButton* button);
void windowMainButton(QPushButton* button);

} // namespace quor
