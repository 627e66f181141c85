#pragma once
// Runs the package's scripts before and after patching, each only once its type and checksum
// have been verified.
#include "package/Package.h"

#include <string>

namespace korvun {

class ScriptLauncher {
public:
    explicit ScriptLauncher(const package::Package& package) : package_(package) {}
    /// Runs the scripts of patch patchNumber and the package-wide ones marked for before
    /// (toDoBefore) or after patching, with the item's path. Never stops the run.
    void scriptLauncher(const std::string& path, int patchNumber, bool toDoBefore);

private:
    const package::Package& package_;
};

}  // namespace korvun
