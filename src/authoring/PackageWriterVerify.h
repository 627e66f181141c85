#pragma once
// The proof of a new patch: the patch run itself, on a copy of the old version, must end in
// exactly the new version, and identification must pick the patch for the old version and no
// patch for the new one.
#include "platform/TempFolder.h"

#include <string>
#include <utility>
#include <vector>

namespace korvun::package {

struct VerifyRequest {
    std::string resources; ///< a package holding the new patch
    int patchNumber = 0;
    std::string oldPath;
    std::string newPath;
    std::string nameOfApp;
    /// Special files to check after the run: source, newPath ("@/..." only).
    std::vector<std::pair<std::string, std::string>> specials;
};

/// How many "@" components a special file may use and still be checked: the copy of the old
/// version lies that deep inside the temporary folder.
inline constexpr int kVerifiableSpecialDepth = 3;

/// What is wrong with identification: empty when it picks the patch for OLD and none for NEW.
std::vector<std::string> identificationProblems(const VerifyRequest& request);
/// What the run left different from the new version; empty when the patch reproduces it.
std::vector<std::string> runProblems(const VerifyRequest& request, platform::TempFolder& temp);

} // namespace korvun::package
