#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One log line: a plain "Velaquor: " line, or a unified-log entry with its subsystem and category.
struct LogRecord {
    enum class Kind { Plain, Unified };
    Kind kind = Kind::Plain;
    std::string subsystem;
    std::string category;
    std::string text;
    bool operator==(const LogRecord&) const = default;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Called from any thread.
    virtual void write(const LogRecord& record) = 0;
};

// Standard error, and the system journal through syslog where one listens.
class StandardLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
};

// Keeps every record so tests can assert exact texts.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // The texts of the plain lines, in order.
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Writes a plain log line, printf-formatted. Callers give the whole line as the system words it, starting with
// "Velaquor: ". Never call from the audio callback or the drive tick.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logText(const std::string& text);
// The unified log stand-in: subsystem and category as given, the text printf-formatted.
void unifiedLog(const char* subsystem, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace platform
