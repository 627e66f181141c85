#pragma once
// Extended attributes (user attributes, access lists, security labels, capabilities) carried
// from one item to another.
#include <string>

namespace korvun::platform {

/// Gives to every extended attribute of from, links not followed. Those the process may not
/// set are skipped; true at once when from has none; false when either item cannot be opened.
bool copyExtendedAttributes(const std::string& from, const std::string& to);
/// The same onto an open file.
bool copyExtendedAttributes(const std::string& from, int to);

} // namespace korvun::platform
