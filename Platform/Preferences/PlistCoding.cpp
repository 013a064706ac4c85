#include "Platform/Preferences/PlistCoding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::plistcoding {

namespace {

// Deeper nesting than any preference has is refused rather than recursed into.
constexpr int kMaxDepth = 64;

bool isStorableText(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

Node encodeAt(const Value& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.kind()) {
    case Value::Kind::Bool:
        return Node(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Kind::Int:
        // libplist keeps integers as uint64 and writes the two's-complement pattern back as a signed number.
        return Node(plist_new_uint(static_cast<uint64_t>(*value.asInteger())));
    case Value::Kind::Double: {
        // asNumber refuses only a non-finite real, which no one should store.
        auto d = value.asNumber();
        if (!d) return nullptr;
        return Node(plist_new_real(*d));
    }
    case Value::Kind::String: {
        std::string s = *value.asString();
        if (!isStorableText(s)) return nullptr;
        return Node(plist_new_string(s.c_str()));
    }
    case Value::Kind::Data: {
        const auto& bytes = *value.asData();
        return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Value::Kind::Date: {
        double seconds = std::floor(*value.asDate());
        if (!(seconds >= std::numeric_limits<int32_t>::min() &&
              seconds <= std::numeric_limits<int32_t>::max()))
            return nullptr;
        return Node(plist_new_date(static_cast<int32_t>(seconds), 0));
    }
    case Value::Kind::Array: {
        Node array(plist_new_array());
        for (const Value& element : *value.asArray()) {
            Node item = encodeAt(element, depth + 1);
            if (!item) return nullptr;
            plist_array_append_item(array.get(), item.release());
        }
        return array;
    }
    case Value::Kind::Dictionary: {
        Node dictionary(plist_new_dict());
        for (const auto& [key, element] : *value.asDictionary()) {
            if (!isStorableKey(key)) return nullptr;
            Node item = encodeAt(element, depth + 1);
            if (!item) return nullptr;
            plist_dict_set_item(dictionary.get(), key.c_str(), item.release());
        }
        return dictionary;
    }
    }
    return nullptr;
}

std::optional<Value> decodeAt(plist_t node, int depth);

Value::Dictionary decodeDictionaryAt(plist_t dictionary, int depth) {
    Value::Dictionary out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dictionary, &it);
    if (!it) return out;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dictionary, it, &key, &item);
        if (!item) {
            free(key);
            break;
        }
        if (key) {
            if (auto value = decodeAt(item, depth + 1)) out.set(key, std::move(*value));
            free(key);
        }
    }
    free(it);
    return out;
}

std::optional<Value> decodeAt(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
        return Value(Value::Bytes(begin, begin + (bytes ? length : 0)));
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        return Value::date(static_cast<double>(seconds) + static_cast<double>(micros) * 1e-6);
    }
    case PLIST_ARRAY: {
        Value::Array out;
        uint32_t count = plist_array_get_size(node);
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            if (auto value = decodeAt(plist_array_get_item(node, i), depth + 1))
                out.push_back(std::move(*value));
        return Value(std::move(out));
    }
    case PLIST_DICT:
        return Value(decodeDictionaryAt(node, depth));
    default:
        return std::nullopt;
    }
}

} // namespace

bool isStorableKey(std::string_view key) {
    return isStorableText(key);
}

Node encode(const Value& value) {
    return encodeAt(value, 0);
}

std::optional<Value> decode(plist_t node) {
    return decodeAt(node, 0);
}

Value::Dictionary decodeDictionary(plist_t dictionary) {
    return decodeDictionaryAt(dictionary, 0);
}

std::string toXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string out(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    return out;
}

namespace {

// The XML writer indents every line by its depth, and the binary reader copies an object for every reference
// to it; both grow with the tree as it expands, not with the file.
struct ShapeBudget {
    size_t nodes = 0;
    size_t expandedBytes = 0;

    // False once the tree grows past a limit.
    bool add(size_t depth, size_t payload) {
        if (depth > kMaxFileDepth) return false;
        ++nodes;
        expandedBytes += depth + 1 + payload;
        return nodes <= kMaxFileNodes && expandedBytes <= kMaxExpandedBytes;
    }
};

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.substr(at, prefix.size()) == prefix;
}

// Counts the nesting of array and dict elements in one pass, without recursing. Comments, CDATA, processing
// instructions and the DOCTYPE are skipped as the parser skips them. What is not well formed is left to the
// parser to refuse; a close tag never takes the depth below zero, so stray ones cannot hide opens.
bool xmlShapeWithin(std::string_view xml) {
    ShapeBudget budget;
    size_t depth = 0;
    size_t at = 0;
    auto skipPast = [&](std::string_view end) {
        const size_t found = xml.find(end, at);
        at = found == std::string_view::npos ? xml.size() : found + end.size();
    };
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        if (startsWith(xml, at, "<!--")) {
            at += 4;
            skipPast("-->");
        } else if (startsWith(xml, at, "<![CDATA[")) {
            at += 9;
            skipPast("]]>");
        } else if (startsWith(xml, at, "<?")) {
            at += 2;
            skipPast("?>");
        } else if (startsWith(xml, at, "<!")) {
            // A DOCTYPE, perhaps with an internal subset in brackets.
            const size_t close = xml.find('>', at);
            const size_t bracket = xml.find('[', at);
            if (bracket != std::string_view::npos && bracket < close) {
                at = bracket;
                skipPast("]");
            }
            skipPast(">");
        } else {
            const bool closing = startsWith(xml, at, "</");
            size_t nameStart = at + (closing ? 2 : 1);
            size_t nameEnd = nameStart;
            while (nameEnd < xml.size() && !std::strchr(" \t\r\n/>", xml[nameEnd]))
                ++nameEnd;
            const std::string_view name = xml.substr(nameStart, nameEnd - nameStart);
            // The tag's end, past any quoted attribute value.
            size_t end = nameEnd;
            char quote = 0;
            for (; end < xml.size(); ++end) {
                if (quote) {
                    if (xml[end] == quote) quote = 0;
                } else if (xml[end] == '"' || xml[end] == '\'') {
                    quote = xml[end];
                } else if (xml[end] == '>') {
                    break;
                }
            }
            const bool container = name == "array" || name == "dict";
            if (closing) {
                if (container && depth > 0) --depth;
            } else {
                const bool empty = end < xml.size() && end > nameEnd && xml[end - 1] == '/';
                if (container && !empty) ++depth;
                if (!budget.add(depth, 0)) return false;
            }
            at = end;
        }
    }
    return true;
}

uint64_t bigEndian(const unsigned char* bytes, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Follows the object table of a binary property list from its top object, with an explicit stack: every
// reference counts as the copy the parser makes of it, so shared objects (even a chain of them that doubles
// at each step) and cycles are measured as the tree they expand to. A table that does not hold together is
// refused here too; the parser would refuse it anyway.
bool binaryShapeWithin(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer) return false;
    const unsigned char* trailer = bytes + size - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t tableAt = bigEndian(trailer + 24, 8);
    const size_t objectsEnd = size - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects ||
        tableAt < kHeader || tableAt > objectsEnd || objects > (objectsEnd - tableAt) / offsetSize)
        return false;

    auto offsetOf = [&](uint64_t index) {
        return bigEndian(bytes + tableAt + index * offsetSize, offsetSize);
    };
    // A count after a marker: the low nibble, or an integer object after it when the nibble is 0xF.
    auto countAt = [&](size_t& at, uint64_t& count) {
        const unsigned info = bytes[at] & 0x0F;
        ++at;
        if (info != 0x0F) {
            count = info;
            return true;
        }
        if (at >= tableAt || (bytes[at] & 0xF0) != 0x10) return false;
        const size_t width = size_t{1} << (bytes[at] & 0x0F);
        if (width > 8 || tableAt - at - 1 < width) return false;
        count = bigEndian(bytes + at + 1, width);
        at += 1 + width;
        return true;
    };

    struct Pending {
        uint64_t index;
        size_t depth;
    };
    std::vector<Pending> stack{{top, 1}};
    ShapeBudget budget;
    while (!stack.empty()) {
        const Pending object = stack.back();
        stack.pop_back();
        const uint64_t offset = offsetOf(object.index);
        if (offset < kHeader || offset >= tableAt) return false;
        size_t at = static_cast<size_t>(offset);
        const unsigned type = bytes[at] >> 4;
        uint64_t count = 0;
        size_t payload = 0;
        size_t references = 0;
        switch (type) {
        case 0x4: // data
        case 0x5: // ASCII string
        case 0x6: // UTF-16 string
            if (!countAt(at, count) || count > kMaxExpandedBytes) return false;
            payload = static_cast<size_t>(count) * (type == 0x6 ? 2 : 1);
            break;
        case 0xA: // array
        case 0xC: // set
        case 0xD: // dict: keys, then values
            if (!countAt(at, count) || count > kMaxFileNodes) return false;
            references = static_cast<size_t>(count) * (type == 0xD ? 2 : 1);
            if ((tableAt - at) / refSize < references) return false;
            break;
        default:
            break;
        }
        // A leaf sits at its container's level; a container is a level of its own.
        const bool container = type == 0xA || type == 0xC || type == 0xD;
        if (!budget.add(container ? object.depth : object.depth - 1, payload)) return false;
        for (size_t i = 0; i < references; ++i) {
            const uint64_t child = bigEndian(bytes + at + i * refSize, refSize);
            if (child >= objects) return false;
            stack.push_back({child, object.depth + 1});
            // Counted when pushed, so the stack itself stays within the budget.
            if (stack.size() > kMaxFileNodes) return false;
        }
    }
    return true;
}

} // namespace

bool shapeWithinLimits(std::string_view bytes) {
    if (bytes.starts_with("bplist")) return binaryShapeWithin(bytes);
    return xmlShapeWithin(bytes);
}

namespace {

bool holdsUid(plist_t root) {
    std::vector<plist_t> stack{root};
    while (!stack.empty()) {
        plist_t node = stack.back();
        stack.pop_back();
        switch (plist_get_node_type(node)) {
        case PLIST_UID:
            return true;
        case PLIST_ARRAY:
            for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
                stack.push_back(plist_array_get_item(node, i));
            break;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) break;
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                free(key);
                if (!item) break;
                stack.push_back(item);
            }
            free(it);
            break;
        }
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::string serialised(plist_t node) {
    if (!holdsUid(node)) return toXml(node);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    std::string out(binary ? binary : "", binary ? length : 0);
    plist_to_bin_free(binary);
    return out;
}

Node parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
    // The parser recurses per level and copies shared objects; a file it would choke on is not handed to it.
    if (!shapeWithinLimits(bytes)) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return Node(root);
}

} // namespace platform::plistcoding
