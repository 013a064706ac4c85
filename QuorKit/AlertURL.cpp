#include "QuorKit/AlertURL.h"

#include <cstdint>
#include <vector>

namespace quorkit {

namespace {

constexpr std::string_view kScheme = "velaquor";

struct QueryItem {
    std::string name;
    std::optional<std::string> value; // none for a bare name without "="
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a query component; a plus sign stays a plus sign. Nothing for a malformed escape or a
// result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

// A name goes into log lines, the panel's lists and power-assertion names: C0 and C1 controls and DEL could
// forge lines or corrupt them, line and paragraph separators break them, and bidirectional overrides and
// isolates make a name read as something else. The text must be valid UTF-8.
bool isDisplayableName(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        uint32_t code = c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
            return false;
        i += length;
    }
    return true;
}

} // namespace

bool isValidUTF8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string truncatedUTF8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::optional<AlertURL> AlertURL::parse(std::string_view url) {
    if (url.size() > kMaxLength || !isValidUTF8(url)) return std::nullopt;
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;

    // Scheme, compared exactly.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon) != kScheme) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);

    // The fragment is ignored; the query runs from the first "?" to it.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::optional<std::string_view> query;
    if (size_t mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }

    // The host lives in the authority after "//"; user, password and port are ignored, and so is the path.
    std::string_view host;
    bool hasHost = false;
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        if (size_t slash = authority.find('/'); slash != std::string_view::npos)
            authority = authority.substr(0, slash);
        if (size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        if (size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            std::string_view port = authority.substr(portColon + 1);
            for (char c : port)
                if (c < '0' || c > '9') return std::nullopt;
            authority = authority.substr(0, portColon);
        }
        host = authority;
        hasHost = !host.empty();
    }

    std::vector<QueryItem> items;
    if (query) {
        std::string_view q = *query;
        while (true) {
            const size_t amp = q.find('&');
            std::string_view piece = q.substr(0, amp);
            QueryItem item;
            const size_t equals = piece.find('=');
            auto name = percentDecoded(piece.substr(0, equals));
            if (!name) return std::nullopt;
            item.name = std::move(*name);
            if (equals != std::string_view::npos) {
                auto value = percentDecoded(piece.substr(equals + 1));
                if (!value) return std::nullopt;
                item.value = std::move(*value);
            }
            items.push_back(std::move(item));
            if (amp == std::string_view::npos) break;
            q = q.substr(amp + 1);
        }
    }

    // Only the first item of a name counts; a bare name without a value gives none.
    auto firstValue = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& item : items)
            if (item.name == name) return item.value;
        return std::nullopt;
    };
    std::optional<std::string> name;
    if (auto given = firstValue("from"); given && isDisplayableName(*given))
        name = truncatedUTF8(*given, kMaxNameBytes);

    if (!hasHost) return std::nullopt;
    const std::string named = name.value_or(kUnnamed);
    if (host == "working") return working(named);
    if (host == "active") return active(named);
    if (host == "alert") return alert(named, firstValue("working") == std::optional<std::string>("1"));
    if (host == "clear") return clear(name);
    return std::nullopt;
}

} // namespace quorkit
