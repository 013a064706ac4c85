#include "Quor/Shell/LogoShortcut.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainLoop.h"
#include "Platform/Core/Platform.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/Preferences/Preferences.h"
#include "Quor/Engine/LogoController.h"

#include <limits>
#include <locale>
#include <map>

namespace quor {

namespace {

using platform::HotKeys;

constexpr const char* kSubsystem = "co.ketterfold.velaquor";
constexpr const char* kCategory = "shortcut";
constexpr const char* kStoredKey = "logoShortcut";
constexpr uint32_t kModifierBits = HotKeys::command | HotKeys::shift | HotKeys::option | HotKeys::control;

const std::map<uint32_t, const char*>& functionKeys() {
    static const std::map<uint32_t, const char*> table{
        {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},   {97, "F6"},   {98, "F7"},
        {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
        {113, "F15"}, {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"},
    };
    return table;
}

const std::map<uint32_t, const char*>& namedKeys() {
    static const std::map<uint32_t, const char*> table{
        {49, "Space"}, {36, "↩"},  {48, "⇥"},  {51, "⌫"},  {117, "⌦"}, {53, "⎋"},  {123, "←"}, {124, "→"},
        {126, "↑"},    {125, "↓"}, {115, "↖"}, {119, "↘"}, {116, "⇞"}, {121, "⇟"}, {76, "⌤"},
    };
    return table;
}

// UTF-8 decoding and encoding for the upper-casing below; a malformed sequence ends the decode, and the text
// is then left as it was.
std::optional<std::u32string> decodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

std::string encodeUtf8(const std::u32string& codes) {
    std::string out;
    for (char32_t c : codes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Layouts give letters beyond ASCII (é, ü, я), so the upper case comes from the Unicode tables of the C.UTF-8
// locale; where that locale is missing only ASCII letters change.
std::string upperCased(const std::string& text) {
    static const std::locale* unicode = []() -> const std::locale* {
        try {
            return new std::locale("C.UTF-8");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    auto codes = decodeUtf8(text);
    if (!codes) return text;
    for (char32_t& c : *codes) {
        if (c >= 'a' && c <= 'z') {
            c = c - 'a' + 'A';
        } else if (unicode && c >= 0x80 && c <= static_cast<char32_t>(std::numeric_limits<wchar_t>::max())) {
            c = static_cast<char32_t>(
                std::use_facet<std::ctype<wchar_t>>(*unicode).toupper(static_cast<wchar_t>(c)));
        }
    }
    return encodeUtf8(*codes);
}

std::string keyName(uint32_t keyCode) {
    if (auto it = functionKeys().find(keyCode); it != functionKeys().end()) return it->second;
    if (auto it = namedKeys().find(keyCode); it != namedKeys().end()) return it->second;
    if (HotKeys* keys = platform::services().hotKeys)
        if (auto character = keys->character(keyCode); character && !character->empty())
            return upperCased(*character);
    return "Key " + std::to_string(keyCode);
}

std::optional<uint32_t> storedUInt32(const platform::Value& element) {
    if (!element.is(platform::Value::Kind::Int)) return std::nullopt;
    const int64_t n = *element.asInteger();
    if (n < 0 || n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(n);
}

} // namespace

// ---- Shortcut
// ------------------------------------------------------------------------------------------------

std::string Shortcut::display() const {
    std::string text;
    if (modifiers & HotKeys::control) text += "⌃";
    if (modifiers & HotKeys::option) text += "⌥";
    if (modifiers & HotKeys::shift) text += "⇧";
    if (modifiers & HotKeys::command) text += "⌘";
    return text + keyName(keyCode);
}

std::optional<Shortcut> Shortcut::recorded(uint32_t keyCode, uint32_t heldModifiers) {
    const uint32_t held = heldModifiers & kModifierBits;
    const bool control = held & HotKeys::control;
    const bool commandChord =
        (held & HotKeys::command) && (held & (HotKeys::shift | HotKeys::option | HotKeys::control));
    if (control || commandChord || functionKeys().contains(keyCode)) return Shortcut{keyCode, held};
    return std::nullopt;
}

std::optional<Shortcut> Shortcut::fromStored(const std::optional<platform::Value>& stored) {
    const platform::Value::Array* array = stored ? stored->asArray() : nullptr;
    if (!array) return standard();
    std::vector<uint32_t> numbers;
    for (const platform::Value& element : *array) {
        auto n = storedUInt32(element);
        if (!n) return standard();
        numbers.push_back(*n);
    }
    if (numbers.size() != 2) return std::nullopt;
    return Shortcut{numbers[0], numbers[1]};
}

platform::Value Shortcut::storedForm(const std::optional<Shortcut>& shortcut) {
    if (!shortcut) return platform::Value::Array{};
    return platform::Value::Array{platform::Value(shortcut->keyCode), platform::Value(shortcut->modifiers)};
}

// ---- LogoShortcut
// --------------------------------------------------------------------------------------------

LogoShortcut::LogoShortcut() {
    shortcut = Shortcut::fromStored(platform::defaults().object(kStoredKey));
}

LogoShortcut::~LogoShortcut() {
    life_.end();
    if (hotKey_ && platform::hasServices())
        if (HotKeys* keys = platform::services().hotKeys) keys->unregisterHotKey(signature, hotKeyId);
}

LogoShortcut& LogoShortcut::shared() {
    // Never freed: the press handler and the observers of the menu and the settings keep reaching it.
    static LogoShortcut* instance = new LogoShortcut();
    return *instance;
}

void LogoShortcut::start() {
    if (handler_) return;
    HotKeys* keys = platform::services().hotKeys;
    platform::Liveness::Token token = life_.token();
    const int32_t status = keys ? keys->installHandler([this, token](uint32_t, uint32_t) {
        // Only one combination is ever registered, so which one fired does not matter.
        platform::unifiedLog(kSubsystem, kCategory, "pressed");
        if (token.alive()) handlePress();
    })
                                : HotKeys::noHandler;
    handler_ = status == 0;
    platform::unifiedLog(kSubsystem, kCategory, "handler installed: %d", status);
    registerShortcut();
}

void LogoShortcut::handlePress() {
    // The action runs on its own turn, never inside the press handler.
    platform::mainLoop().post([this, token = life_.token()] {
        if (!token.alive()) return;
        std::function<void()> fn = action;
        if (fn) fn();
    });
}

void LogoShortcut::registerShortcut() {
    HotKeys* keys = platform::services().hotKeys;
    if (hotKey_) {
        if (keys) keys->unregisterHotKey(signature, hotKeyId);
        hotKey_ = false;
    }
    taken = false;
    if (!handler_ || suspended || !keys) return;
    const std::optional<Shortcut> combination = *shortcut;
    if (!combination) return;
    const int32_t status =
        keys->registerHotKey(combination->keyCode, combination->modifiers, signature, hotKeyId);
    platform::unifiedLog(kSubsystem, kCategory, "registered %s: %d", combination->display().c_str(), status);
    hotKey_ = status == 0;
    if (status != 0) taken = true;
}

void LogoShortcut::set(std::optional<Shortcut> newShortcut) {
    shortcut = newShortcut;
    platform::defaults().set(kStoredKey, Shortcut::storedForm(newShortcut));
    registerShortcut();
}

std::function<void()> logoToggle(std::weak_ptr<LogoController> controller) {
    return [controller = std::move(controller)] {
        auto engine = controller.lock();
        if (!engine || !*engine->hasLogo) return;
        engine->setLogoTurnedOff(!*engine->logoOff);
    };
}

} // namespace quor
