#pragma once

#include "Platform/Core/Liveness.h"
#include "Platform/Core/Signal.h"
#include "Platform/Core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor {

class LogoController;

// A hot-key combination: the platform's virtual key code and the modifier mask of HotKeys (command 0x100,
// shift 0x200, option 0x800, control 0x1000).
struct Shortcut {
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
    bool operator==(const Shortcut&) const = default;

    // ⌃⌘B: the B key with control and command.
    static constexpr Shortcut standard() { return {11, 0x1100}; }

    // The modifier symbols in the order ⌃⌥⇧⌘, each only when held, then the key's name: a function key
    // ("F5"), a named key ("Space", "↩"), the character the keyboard layout of the installed hot-key service
    // gives the key, in upper case, or "Key " and the code.
    std::string display() const;

    // A recorded key-down: the key code and the mask of the modifiers held (any other bit, such as Caps Lock,
    // is ignored). A combination only when it cannot be ordinary typing: control held, or command with
    // shift, option or control, or one of the function keys F1-F20 with any modifiers or none.
    static std::optional<Shortcut> recorded(uint32_t keyCode, uint32_t heldModifiers);

    // The stored form under "logoShortcut", read: absent, a value that is not an array, or an array with an
    // element that is not an integer (or that does not fit 32 bits unsigned) is the standard combination; an
    // array of two integers is that combination; an array of integers of any other length is none.
    static std::optional<Shortcut> fromStored(const std::optional<platform::Value>& stored);
    // [key code, modifiers], or the empty array for none.
    static platform::Value storedForm(const std::optional<Shortcut>& shortcut);
};

// The one global hot key: kept in the preferences under "logoShortcut", registered with the installed
// HotKeys service under the signature 'VLQR' and id 1, and running `action` on a later turn of the main loop
// when pressed. The registration, the handler installation and each press go to the unified log under
// "co.ketterfold.velaquor" / "shortcut". Main thread only; without a HotKeys service nothing is ever
// registered.
class LogoShortcut {
public:
    static constexpr uint32_t signature = 0x564C5152; // 'VLQR'
    static constexpr uint32_t hotKeyId = 1;

    // Reads the stored combination; installs and registers nothing until start().
    LogoShortcut();
    // Releases the registration.
    ~LogoShortcut();
    LogoShortcut(const LogoShortcut&) = delete;
    LogoShortcut& operator=(const LogoShortcut&) = delete;

    // The process-wide service, made on first use from the preferences installed then, and never freed.
    static LogoShortcut& shared();

    // Sent before shortcut or taken changes.
    platform::Signal<> objectWillChange;
    // Nothing: no hot key.
    platform::Published<std::optional<Shortcut>> shortcut{std::nullopt, &objectWillChange};
    // The service refused the last registration: another program holds the combination, or it is not
    // allowed. It stays stored and shown.
    platform::Published<bool> taken{false, &objectWillChange};
    // What a press does; read when the press is handled, on a later turn than the press.
    std::function<void()> action = [] {};
    // While true nothing is registered (the recorder sets it so that the keys it records reach it); takes
    // effect at the next registerShortcut().
    bool suspended = false;

    // Installs the press handler once, then registers. A failed installation is logged and leaves the
    // service unstarted: nothing is registered, and a later start() tries again.
    void start();
    // Drops the current registration, clears taken, and unless unstarted, suspended or without a
    // combination registers the combination again; a refusal sets taken.
    void registerShortcut();
    // Publishes, stores and registers a new combination (nothing: none).
    void set(std::optional<Shortcut> shortcut);

    bool started() const { return handler_; }
    bool registered() const { return hotKey_; }

private:
    void handlePress();

    bool hotKey_ = false;  // a registration is held under (signature, hotKeyId)
    bool handler_ = false; // the press handler is installed
    platform::Liveness life_;
};

// The hot key's action in the application: turns the logo off when it is on and on when it is off, on a Mac
// with the LED; nothing on one without, or once the controller is gone.
std::function<void()> logoToggle(std::weak_ptr<LogoController> controller);

} // namespace quor
