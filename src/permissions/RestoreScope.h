#pragma once
// The files whose owner a run may restore with administrator rights: those its package
// records an owner for, wherever the run may write them (inside the target under its name and
// under every name the chain of patches may give it), each with its sidecar.
#include "package/Package.h"

#include <string>
#include <vector>

namespace korvun {

std::vector<std::string> filesRestoredWithOwner(const std::string& target,
                                                const package::Package& package);

} // namespace korvun
