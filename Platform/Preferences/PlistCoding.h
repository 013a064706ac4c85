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

// What a file may hold before it counts as one that does not parse: containers nested this deep, and the tree
// it expands to (every reference of a binary file copied, every line of the XML form indented by its depth).
constexpr size_t kMaxFileDepth = 512;
constexpr size_t kMaxFileNodes = 1'000'000;
constexpr size_t kMaxExpandedBytes = 32u << 20;
// Whether XML or binary bytes stay within those limits, measured without recursing and without the parser.
bool shapeWithinLimits(std::string_view bytes);

// The XML form, or the binary form when the tree holds what XML cannot carry (the archive references of
// binary files, which XML turns into dictionaries); the root of XML or binary bytes (null when they do not
// parse or are beyond the limits above).
std::string serialised(plist_t node);
std::string toXml(plist_t node);
Node parse(std::string_view bytes);

} // namespace platform::plistcoding
