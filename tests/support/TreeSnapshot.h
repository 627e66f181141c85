#pragma once
// An exact picture of a folder tree, for tests that must see a tree come back unchanged.
#include <map>
#include <string>

namespace korvun::testsupport {

/// Every name below root with its type, mode, owner, date and bytes.
std::map<std::string, std::string> snapshot(const std::string& root);

} // namespace korvun::testsupport
