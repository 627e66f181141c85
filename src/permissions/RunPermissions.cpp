// Placeholder until the survey and attribute restoration exist: every run may go on and no
// attribute is changed.
#include "permissions/RunPermissions.h"

namespace korvun {

struct RunPermissions::Impl {};

RunPermissions::RunPermissions(RunHost&, const package::Package&, const OurFileManager&)
    : impl_(std::make_unique<Impl>()) {}
RunPermissions::~RunPermissions() = default;

bool RunPermissions::verifyPermissionsForFiles(const std::string&,
                                               const std::function<int(const std::string&)>&) {
    return true;
}

bool RunPermissions::changePermissionsForFile(const std::string&, const package::PlistDictionary&) {
    return true;
}

}  // namespace korvun
