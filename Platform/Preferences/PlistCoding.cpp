#include "Platform/Preferences/PlistCoding.h"

#include <cmath>
#include <cstdint>
#include <limits>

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

Node parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return Node(root);
}

} // namespace platform::plistcoding
