#pragma once

#include <functional>
#include <string>

namespace quor {

// The newsletter sign-up: posts an address to the hosted form and says whether it was accepted.
namespace Signup {

// The form's subscribe address, from the service settings, read once.
const std::string& endpoint();

// Returns at once; done runs exactly once, on a later turn of the main loop, with true when the sign-up was
// accepted. Nothing is logged: the address is the user's.
void subscribe(const std::string& email, std::function<void(bool)> done);
// The same against a given address.
void subscribe(const std::string& endpoint, const std::string& email, std::function<void(bool)> done);

// The form body: every byte but letters, digits and "-._~" percent-encoded, so a "+" goes as "%2B".
std::string formBody(const std::string& email);

} // namespace Signup

} // namespace quor
