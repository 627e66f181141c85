#pragma once
// The paths a permission survey checks before a run.
#include "files/FileKind.h"
#include "package/Package.h"

#include <functional>
#include <string>
#include <vector>

namespace korvun {

/// For a single file (kind 1 or 2), the target alone; for a missing one, nothing. For a folder,
/// each existing listed file of the patch that applies (identify gives its number, 0 for none),
/// preceded by its folder when that lies in the target. A folder may come once for every listed
/// file in it. A listed path that would lead out of the target is left out.
std::vector<std::string> buildSurveyList(const std::string& target, FileKind kind,
                                         const std::function<int(const std::string&)>& identify,
                                         const package::Package& package);

} // namespace korvun
