/*
 * Turns printf-style calls and ready-made text into LogRecords and passes each to one sink. The
 * sink is chosen anew for every record: the installed platform's own, or else a shared standard
 * one, so logging also works before any platform is installed.
 */
#include "Platform/Core/Log.h"

#include "Platform/Core/Platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace platform {

namespace {

// Formats in two passes, first to measure and then to write. The measuring pass uses up its
// argument list, hence the copy. An empty result or a format error gives an empty string, which
// callers still log.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    // The size excludes the terminator: "abc" measures 3 and needs room for 4, the last being the
    // string's own null.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

LogSink& sink() {
    static StandardLogSink standard;
    // The order matters, because services() aborts when nothing is installed.
    if (hasServices() && services().log) return *services().log;
    return standard;
}

} // namespace

void StandardLogSink::write(const LogRecord& record) {
    if (record.kind == LogRecord::Kind::Plain) {
        std::fprintf(stderr, "%s\n", record.text.c_str());
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        syslog(LOG_NOTICE, "%s", record.text.c_str());
    } else {
        std::fprintf(stderr, "[%s:%s] %s\n", record.subsystem.c_str(), record.category.c_str(), record.text.c_str());
        syslog(LOG_INFO, "[%s:%s] %s", record.subsystem.c_str(), record.category.c_str(), record.text.c_str());
    }
}

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CapturingLogSink::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& record : records_)
        if (record.kind == LogRecord::Kind::Plain) out.push_back(record.text);
    return out;
}

// Matches the whole text, not a part of it, and looks at both kinds of record, unlike lines().
bool CapturingLogSink::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& r) { return r.text == text; });
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logText(text);
}

void logText(const std::string& text) { sink().write(LogRecord{LogRecord::Kind::Plain, {}, {}, text}); }

void unifiedLog(const char* subsystem, const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    sink().write(LogRecord{LogRecord::Kind::Unified, subsystem, category, std::move(text)});
}

} // namespace platform
