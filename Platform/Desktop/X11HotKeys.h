#pragma once

#include "Platform/Core/Connection.h"
#include "Platform/Core/Liveness.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Desktop/FdWatch.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/Desktop/XkbCharacters.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace platform {

// Hot keys as passive key grabs on the X root window, on a connection of their own whose fd the main loop
// watches. Each registration grabs its key with every Caps Lock and Num Lock combination, so that those
// locks do not stop it; a grab another client holds (BadAccess) makes the registration taken, and the
// variants already grabbed are released again.
class X11HotKeys final : public HotKeys {
public:
    // display: an X display name; nothing means $DISPLAY, except in a Wayland session (XDG_SESSION_TYPE
    // "wayland"), where a grab on the X server would only see keys typed into X windows and so counts as no
    // X server. Without one every registration is taken; characters still come from the default layout.
    X11HotKeys(WatchFd watch, MainLoop& loop, std::optional<std::string> display = std::nullopt);
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool connected() const { return display_ != nullptr; }

    int32_t installHandler(Handler handler) override;
    int32_t registerHotKey(uint32_t keyCode, uint32_t modifierMask, uint32_t signature, uint32_t id) override;
    void unregisterHotKey(uint32_t signature, uint32_t id) override;
    std::optional<std::string> character(uint32_t keyCode) override;

private:
    struct Grab {
        uint32_t signature;
        uint32_t id;
        unsigned keycode;
        unsigned modifiers;
        bool down = false;
    };

    std::vector<unsigned> lockVariants() const;
    void ungrab(unsigned keycode, unsigned modifiers);
    void readEvents();
    void readLater();
    XkbNames serverLayout() const;

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    unsigned numLock_ = 0;
    MainLoop& loop_;
    Connection watching_;
    Handler handler_;
    std::vector<Grab> grabs_;
    std::unique_ptr<XkbCharacters> characters_;
    std::optional<XkbNames> charactersFor_;
    Liveness liveness_;
};

} // namespace platform
