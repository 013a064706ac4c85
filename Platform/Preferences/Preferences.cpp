#include "Platform/Preferences/Preferences.h"

#include "Platform/Core/Log.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// A non-finite real or date is treated as if it were not stored, so it never reaches a reader.
std::optional<Value> readable(std::optional<Value> value) {
    if (value && (value->is(Value::Kind::Double) || value->is(Value::Kind::Date)) && !value->isFinite())
        return std::nullopt;
    return value;
}

Value::Dictionary readableEntries(const Value::Dictionary& contents) {
    Value::Dictionary out;
    for (const auto& [key, value] : contents)
        if (readable(value)) out.set(key, value);
    return out;
}

bool sameValue(const Value* a, const std::optional<Value>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// The platform's string conversions: leading white space, then an optional sign.
size_t skipSpace(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

bool stringIsTrue(const std::string& s) {
    size_t i = skipSpace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i == s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t leadingInteger(const std::string& s) {
    size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulated as a negative number, whose range is the larger, then saturated.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool saturated = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = s[i] - '0';
        if (value < (kMin + digit) / 10) saturated = true;
        if (!saturated) value = value * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return value;
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

double leadingDouble(const std::string& s) {
    size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Only digits or a point may start the number: "inf" and "nan" are not numbers here.
    if (i == s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) return 0.0;
    double value = 0.0;
    auto result = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

} // namespace

Preferences::Preferences(std::string domain, std::shared_ptr<PreferenceStore> store, MainLoop& loop)
    : domain_(std::move(domain)), store_(std::move(store)), loop_(loop) {}

Preferences::~Preferences() {
    storeWatch_.disconnect();
}

// ---- Reads

std::optional<Value> Preferences::object(const std::string& key) const {
    return readable(store_->read(key));
}

bool Preferences::hasObject(const std::string& key) const {
    return object(key).has_value();
}

bool Preferences::boolFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return false;
    if (auto b = value->asBool()) return *b;
    if (auto s = value->asString()) return stringIsTrue(*s);
    return false;
}

int64_t Preferences::integerFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0;
    if (auto i = value->asInteger()) return *i;
    if (auto s = value->asString()) return leadingInteger(*s);
    return 0;
}

double Preferences::doubleFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0.0;
    if (auto d = value->asNumber()) return *d;
    if (auto s = value->asString()) return leadingDouble(*s);
    return 0.0;
}

std::optional<std::string> Preferences::stringFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    switch (value->kind()) {
    case Value::Kind::String:
        return value->asString();
    case Value::Kind::Bool:
        return std::string(*value->asBool() ? "1" : "0");
    case Value::Kind::Int:
        return std::to_string(*value->asInteger());
    case Value::Kind::Double:
        return decimalText(*value->asNumber());
    default:
        return std::nullopt;
    }
}

std::optional<Value::Bytes> Preferences::dataFor(const std::string& key) const {
    auto value = object(key);
    if (const Value::Bytes* bytes = value ? value->asData() : nullptr) return *bytes;
    return std::nullopt;
}

std::optional<Date> Preferences::dateFor(const std::string& key) const {
    auto value = object(key);
    return value ? value->asDate() : std::nullopt;
}

std::optional<Value::Array> Preferences::arrayFor(const std::string& key) const {
    auto value = object(key);
    if (const Value::Array* array = value ? value->asArray() : nullptr) return *array;
    return std::nullopt;
}

std::optional<Value::Dictionary> Preferences::dictionaryFor(const std::string& key) const {
    auto value = object(key);
    if (const Value::Dictionary* dictionary = value ? value->asDictionary() : nullptr) return *dictionary;
    return std::nullopt;
}

std::optional<std::vector<std::vector<double>>> Preferences::doubleRows(const std::string& key) const {
    auto value = object(key);
    return value ? value->asDoubleRows() : std::nullopt;
}

// ---- Writes

bool Preferences::set(const std::string& key, const Value& value) {
    if (!value.isFinite()) {
        log("Velaquor: refused to store a non-finite number under \"%s\"", key.c_str());
        return false;
    }
    return write(key, value);
}

bool Preferences::remove(const std::string& key) {
    return write(key, std::nullopt);
}

bool Preferences::write(const std::string& key, const std::optional<Value>& value) {
    if (!store_->write(key, value)) return false;
    if (loop_.isMainThread()) {
        noteChange(key);
    } else {
        loop_.post([weak = std::weak_ptr<Life>(life_), this, key] {
            if (weak.lock()) noteChange(key);
        });
    }
    return true;
}

// ---- Observers

Connection Preferences::observe(const std::string& key, std::function<void()> fn) {
    return addObserver(key, std::move(fn));
}

Connection Preferences::observeAny(std::function<void()> fn) {
    return addObserver(std::nullopt, std::move(fn));
}

Connection Preferences::addObserver(std::optional<std::string> key, std::function<void()> fn) {
    loop_.assertMainThread();
    startObserving();
    uint64_t id = nextObserver_++;
    observers_.emplace(
        id, Observer{std::move(key), std::make_shared<const std::function<void()>>(std::move(fn))});
    return Connection([weak = std::weak_ptr<Life>(life_), this, id] {
        if (weak.lock()) observers_.erase(id);
    });
}

void Preferences::startObserving() {
    if (observing_) return;
    observing_ = true;
    seen_ = readableEntries(*store_->snapshot());
    // Reports come on the store's thread; a burst of them makes one re-read on the main thread.
    storeWatch_ = store_->watchExternalChanges([weak = std::weak_ptr<Life>(life_), loop = &loop_, this] {
        auto life = weak.lock();
        if (!life || life->reloadPending.exchange(true)) return;
        loop->post([weak, this] {
            auto life = weak.lock();
            if (!life) return;
            life->reloadPending = false;
            reloadAndNotify();
        });
    });
}

void Preferences::noteChange(const std::string& key) {
    if (!observing_) return;
    // The key as stored, not as written: the store may keep less (a date in whole seconds), and a later write
    // from another thread must not be undone by this one's news.
    std::optional<Value> now = readable(store_->read(key));
    if (sameValue(seen_.find(key), now)) return;
    // Only this key is recorded as seen: a change by another process to another key, which the store may
    // already have read, still reaches its observers on the next re-read.
    if (now)
        seen_.set(key, *now);
    else
        seen_.remove(key);
    notify({key});
}

void Preferences::reloadAndNotify() {
    Value::Dictionary now = readableEntries(*store_->snapshot());
    std::vector<std::string> changed;
    for (const auto& [key, value] : now)
        if (!sameValue(seen_.find(key), value)) changed.push_back(key);
    for (const auto& [key, value] : seen_)
        if (!now.contains(key)) changed.push_back(key);
    if (changed.empty()) return;
    seen_ = std::move(now);
    notify(changed);
}

void Preferences::notify(const std::vector<std::string>& changedKeys) {
    // Observers may add or drop observers, or write, while being called: the calls are collected first and
    // each is skipped if its observer has gone meanwhile.
    std::vector<std::pair<uint64_t, std::shared_ptr<const std::function<void()>>>> calls;
    for (const auto& key : changedKeys)
        for (const auto& [id, observer] : observers_)
            if (observer.key == key) calls.emplace_back(id, observer.fn);
    for (const auto& [id, observer] : observers_)
        if (!observer.key) calls.emplace_back(id, observer.fn);

    std::weak_ptr<Life> weak = life_;
    for (const auto& [id, fn] : calls) {
        if (!weak.lock()) return; // an observer destroyed this object
        if (observers_.count(id)) (*fn)();
    }
}

} // namespace platform
