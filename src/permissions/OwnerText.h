#pragma once
// Owner texts: "user:group".
#include <string>

namespace korvun {

/// Stands for the user who runs the program, in the package's fileOwner and the owner record.
inline constexpr const char* kCurrentUserOwnerText =
    "NSfileOwnerAccountName:NSfileGroupOwnerAccountName";

/// "login:login" for the running user; where no group of the login's name exists, the user's
/// primary group stands in for the second half. Numeric ids where a name is missing.
std::string currentUserOwnerText();

/// fileOwner as wanted: the running user's text for kCurrentUserOwnerText, else as written.
std::string wantedOwnerText(const std::string& fileOwner);

} // namespace korvun
