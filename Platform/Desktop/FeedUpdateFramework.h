#pragma once

#include "Platform/Core/MainLoop.h"
#include "Platform/Desktop/UpdateFramework.h"
#include "Platform/Net/HttpClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::update {

// What a feed announces: the newest version, the page that tells how to install it, and its notes.
struct Feed {
    std::string version;
    std::string url;
    std::string notes;
    bool operator==(const Feed&) const = default;
};

// A feed document: a JSON object with the strings "version" (dotted whole numbers), "url" (an http or https
// address) and, optionally, "notes". Nothing, with why set, for anything else.
std::optional<Feed> parseFeed(std::string_view bytes, std::string& why);

// Compares dotted version numbers ("1.2" < "1.10", "1.2" == "1.2.0"); nothing when either is not made of
// whole numbers separated by single dots.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// Standard base64 with padding; white space around it is ignored. Nothing for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// Whether signature (base64 of 64 bytes) is an Ed25519 signature of message by publicKey (base64 of the
// 32-byte raw key).
bool verifySignature(std::string_view message, std::string_view signatureBase64,
                     std::string_view publicKeyBase64);

// The update framework of this platform: a feed at an address, signed with Ed25519 in a file beside it
// (the feed's address with ".sig" added, holding the base64 signature of the feed's exact bytes). A
// started controller checks shortly after it starts and then at an interval; a newer version than ours is
// offered to the user driver as a scheduled update. Asked by the user, it checks at once and, when there is
// a newer version, "installs" it by opening its page (the package manager does the installing). A feed that
// cannot be fetched, does not parse or is not signed by the key announces nothing and says so once in the
// log (again only when the reason changes). Main thread only.
class FeedFramework final : public Framework {
public:
    struct Settings {
        std::string feedURL;
        // Base64 of the 32-byte Ed25519 public key.
        std::string publicKey;
        // The running version (the bundle's short version string).
        std::string currentVersion;
        // Seconds from the start to the first scheduled check, and between checks.
        double firstCheck = 60;
        double interval = 24 * 60 * 60;
    };
    // Opens an address in the user's browser; false when it could not.
    using OpenPage = std::function<bool(const std::string& url)>;

    FeedFramework(Settings settings, HttpClient& http, MainLoop& loop, OpenPage openPage);
    ~FeedFramework() override;

    std::unique_ptr<Controller> makeStandardController(bool startingUpdater,
                                                       UserDriverDelegate* userDriverDelegate) override;

private:
    class FeedController;
    Settings settings_;
    HttpClient& http_;
    MainLoop& loop_;
    OpenPage openPage_;
};

} // namespace platform::update
