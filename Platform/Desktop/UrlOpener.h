#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class Tools;

// Opens a web page or a mail draft in the user's own application, as the desktop's workspace does. Main
// thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address is refused (not an http, https or mailto address) or nothing could be started.
    virtual bool open(const std::string& url) = 0;

    // Only addresses of these schemes leave the process, and never one that a program could read as an
    // option.
    static bool opens(const std::string& url);
};

// Starts xdg-open with the address as its only argument, never through a shell.
class XdgUrlOpener final : public UrlOpener {
public:
    // The opener found on PATH; without one, every open fails and says so once in the log.
    explicit XdgUrlOpener(Tools& tools);
    bool open(const std::string& url) override;
    // The opener's path; empty when there is none.
    const std::string& executable() const { return executable_; }

private:
    Tools& tools_;
    std::string executable_;
    bool told_ = false;
};

// Keeps every address it was asked to open; tests and headless runs.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        if (!opens(url)) return false;
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace platform
