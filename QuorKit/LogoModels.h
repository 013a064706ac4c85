#pragma once

#include <string>
#include <unordered_set>

namespace quorkit {

// The two model lists that decide, before any registry look-up, whether a Mac has the lid logo.
namespace LogoModels {

// Models known to carry the LED.
const std::unordered_set<std::string>& withLogo();

// Models known to have no LED. A model on neither list is not ruled out.
bool knownWithout(const std::string& model);

} // namespace LogoModels

} // namespace quorkit
