#include "Platform/Desktop/X11HotKeys.h"

#include "Platform/Desktop/KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Collects the first error of one display's requests between construction and finish(). Xlib's default
// handler ends the process, and grabs report BadAccess asynchronously, so every request that can fail runs
// inside one.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(&ErrorTrap::handle);
        outer_ = active_;
        active_ = this;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        active_ = outer_;
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server's answers; the first error code, or 0.
    int finish() {
        XSync(display_, False);
        return error_;
    }

private:
    static int handle(Display* display, XErrorEvent* event) {
        if (active_ && active_->display_ == display) {
            if (active_->error_ == 0) active_->error_ = event->error_code;
            return 0;
        }
        // Another connection's error (a toolkit's own Xlib connection) goes where it went before.
        return active_ && active_->previous_ ? active_->previous_(display, event) : 0;
    }

    static inline ErrorTrap* active_ = nullptr;
    Display* display_;
    XErrorHandler previous_ = nullptr;
    ErrorTrap* outer_ = nullptr;
    int error_ = 0;
};

constexpr uint32_t knownModifiers = HotKeys::command | HotKeys::shift | HotKeys::option | HotKeys::control;
constexpr unsigned grabbedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(uint32_t mask) {
    unsigned m = 0;
    if (mask & HotKeys::control) m |= ControlMask;
    if (mask & HotKeys::option) m |= Mod1Mask;
    if (mask & HotKeys::shift) m |= ShiftMask;
    if (mask & HotKeys::command) m |= Mod4Mask;
    return m;
}

std::optional<std::string> chosenDisplay(std::optional<std::string> display) {
    if (display) return display;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::strcmp(session, "wayland") == 0) return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::nullopt;
    return std::string(name);
}

unsigned numLockMask(Display* display) {
    KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0) return 0;
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

} // namespace

X11HotKeys::X11HotKeys(WatchFd watch, MainLoop& loop, std::optional<std::string> display) : loop_(loop) {
    auto name = chosenDisplay(std::move(display));
    if (!name) return;
    display_ = XOpenDisplay(name->c_str());
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    numLock_ = numLockMask(display_);
    // Held keys then repeat as presses without releases between them, which tells a repeat from a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    watching_ = watch(ConnectionNumber(display_), [this] { readEvents(); });
}

X11HotKeys::~X11HotKeys() {
    watching_.disconnect();
    if (!display_) return;
    {
        ErrorTrap trap(display_);
        for (const Grab& g : grabs_)
            ungrab(g.keycode, g.modifiers);
        trap.finish();
    }
    XCloseDisplay(display_);
}

int32_t X11HotKeys::installHandler(Handler handler) {
    handler_ = std::move(handler);
    return display_ ? 0 : noHandler;
}

std::vector<unsigned> X11HotKeys::lockVariants() const {
    std::vector<unsigned> variants{0, LockMask};
    if (numLock_ != 0 && numLock_ != LockMask) {
        variants.push_back(numLock_);
        variants.push_back(numLock_ | LockMask);
    }
    return variants;
}

void X11HotKeys::ungrab(unsigned keycode, unsigned modifiers) {
    for (unsigned variant : lockVariants())
        XUngrabKey(display_, static_cast<int>(keycode), modifiers | variant, root_);
}

int32_t X11HotKeys::registerHotKey(uint32_t keyCode, uint32_t modifierMask, uint32_t signature, uint32_t id) {
    unregisterHotKey(signature, id);
    if (!display_) return taken;
    if (modifierMask & ~knownModifiers) return invalid;
    auto evdev = evdevKeyCode(keyCode);
    if (!evdev) return invalid;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
    unsigned keycode = *evdev + xKeycodeOffset;
    if (keycode < static_cast<unsigned>(minKeycode) || keycode > static_cast<unsigned>(maxKeycode))
        return invalid;
    unsigned modifiers = xModifiers(modifierMask);
    // X lets one client grab the same combination twice without complaint, and one ungrab would then drop
    // both registrations.
    for (const Grab& g : grabs_)
        if (g.keycode == keycode && g.modifiers == modifiers) return taken;

    int error = 0;
    {
        ErrorTrap trap(display_);
        for (unsigned variant : lockVariants())
            XGrabKey(display_, static_cast<int>(keycode), modifiers | variant, root_, False, GrabModeAsync,
                     GrabModeAsync);
        error = trap.finish();
        if (error != 0) {
            // Only our own grabs are released: another client's stays as it was.
            ungrab(keycode, modifiers);
            trap.finish();
        }
    }
    readLater();
    if (error != 0) return error == BadAccess ? taken : invalid;
    grabs_.push_back({signature, id, keycode, modifiers});
    return 0;
}

void X11HotKeys::unregisterHotKey(uint32_t signature, uint32_t id) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
        if (it->signature != signature || it->id != id) continue;
        {
            ErrorTrap trap(display_);
            ungrab(it->keycode, it->modifiers);
            trap.finish();
        }
        grabs_.erase(it);
        readLater();
        return;
    }
}

void X11HotKeys::readLater() {
    // XSync reads whatever the server sent meanwhile into Xlib's queue, where the fd watch no longer sees it.
    if (XEventsQueued(display_, QueuedAlready) == 0) return;
    loop_.post([this, alive = liveness_.token()] {
        if (alive.alive()) readEvents();
    });
}

void X11HotKeys::readEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const XKeyEvent& key = event.xkey;
        std::optional<std::pair<uint32_t, uint32_t>> fired;
        for (Grab& g : grabs_) {
            if (g.keycode != key.keycode) continue;
            if (event.type == KeyRelease) {
                // The modifiers may be let go first: a release matches by key alone.
                g.down = false;
                continue;
            }
            if ((key.state & grabbedModifiers) != g.modifiers || g.down) continue;
            g.down = true;
            fired = {g.signature, g.id};
        }
        // The handler may register or unregister: it runs after the loop over the grabs.
        if (fired && handler_) {
            Handler handler = handler_;
            handler(fired->first, fired->second);
        }
    }
}

XkbNames X11HotKeys::serverLayout() const {
    XkbNames names;
    if (!display_) return names;
    Atom property = XInternAtom(display_, "_XKB_RULES_NAMES", True);
    if (property == None) return names;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, property, 0, 1024, False, XA_STRING, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return names;
    if (format == 8) {
        // rules, model, layout, variant, options, each ended by a NUL.
        std::string* fields[] = {&names.rules, &names.model, &names.layout, &names.variant, &names.options};
        size_t field = 0;
        for (unsigned long i = 0; i < count && field < 5; ++i) {
            if (data[i] == 0)
                ++field;
            else
                *fields[field] += static_cast<char>(data[i]);
        }
    }
    XFree(data);
    return names;
}

std::optional<std::string> X11HotKeys::character(uint32_t keyCode) {
    // The layout can change while we run; the keymap is compiled again only when its names do.
    XkbNames names = serverLayout();
    if (!characters_ || charactersFor_ != names) {
        characters_ = std::make_unique<XkbCharacters>(names);
        charactersFor_ = names;
    }
    return characters_->character(keyCode);
}

} // namespace platform
