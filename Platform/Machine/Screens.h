#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Value.h"
#include "Platform/Machine/Geometry.h"

#include <functional>
#include <optional>
#include <vector>

namespace platform {

// One screen as the application sees it.
struct ScreenInfo {
    // The device description; its "NSScreenNumber" is the display id as a number.
    Value::Dictionary deviceDescription;
    Rect frame;
    Rect visibleFrame;
    double backingScaleFactor = 1;
    // The height at the top taken by the menu bar or a camera housing.
    double topInset = 0;
    bool operator==(const ScreenInfo&) const = default;
};

// The application's screens. Main thread only.
class Screens {
public:
    virtual ~Screens() = default;

    // In the platform's order; the first is the one with the menu bar.
    virtual std::vector<ScreenInfo> list() = 0;
    // The screen with the key window, else the first; nullopt without screens.
    virtual std::optional<ScreenInfo> mainScreen() = 0;
    virtual double statusBarThickness() = 0;

    // NSApplicationDidChangeScreenParametersNotification; fn runs on the main loop.
    [[nodiscard]] virtual Connection onParametersChanged(std::function<void()> fn) = 0;
};

namespace screens {
inline constexpr const char* kScreenNumber = "NSScreenNumber";
} // namespace screens

} // namespace platform
