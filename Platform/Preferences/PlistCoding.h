#pragma once

// Between Value and libplist's nodes; used only inside the plist file store.

#include "Platform/Core/Value.h"

#include <memory>
#include <optional>
#include <plist/plist.h>
#include <string>
#include <string_view>

namespace platform::plistcoding {

struct NodeFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

// A node for the value, or null when a property list cannot hold it exactly: a string or key with a control
// character other than tab, line feed and carriage return (XML cannot carry them), a non-finite real or date,
// or a date outside the format's range. Dates are stored in whole seconds (rounded down), as the XML form
// writes them.
Node encode(const Value& value);
bool isStorableKey(std::string_view key);

// The value of a node; nullopt for kinds a preference cannot be (uid, bare key).
std::optional<Value> decode(plist_t node);
// The entries of a dictionary node, in file order; entries of unsupported kinds are left out.
Value::Dictionary decodeDictionary(plist_t dictionary);

// The XML form, and the root of XML or binary bytes (null when they do not parse).
std::string toXml(plist_t node);
Node parse(std::string_view bytes);

} // namespace platform::plistcoding
