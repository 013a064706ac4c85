#pragma once

#include "Quor/Interface/Widgets/MenuView.h"

namespace quor {

// The menu's parts as the application has them: the lid picture, the agents panel, the update banner, and
// Settings… opening the window table's settings on the tab a link names ("logo", any case). The mail parts
// are the caller's.
MenuViewParts standardMenuParts();

} // namespace quor
