#include "Quor/Shell/MenuIcon.h"

#include "Platform/Core/Platform.h"
#include "Platform/Machine/SystemInfo.h"

#include <algorithm>

namespace quor {

MenuIcon& MenuIcon::shared() {
    static MenuIcon* icon = new MenuIcon; // never freed: views may read it while the process ends
    return *icon;
}

void MenuIcon::update(bool isHidden, std::function<bool()> isShowing) {
    hidden = isHidden;
    timer_.cancel();
    if (!isHidden) return;
    platform::MainLoop& loop = platform::mainLoop();
    const double start = loop.now();
    timer_ = loop.repeating(kPollSeconds, [this, start, isShowing = std::move(isShowing), &loop] {
        if (loop.now() - start > kGiveUpSeconds) {
            timer_.cancel();
            return;
        }
        if (isShowing && isShowing()) {
            timer_.cancel();
            hidden = false;
        }
    });
}

MenuVisibility& MenuVisibility::shared() {
    static MenuVisibility* visibility = [] {
        bool demo = false;
        if (auto* info = platform::services().systemInfo) {
            auto arguments = info->arguments();
            demo = std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end();
        }
        return new MenuVisibility(demo);
    }();
    return *visibility;
}

} // namespace quor
