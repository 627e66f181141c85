#pragma once
// A package read the way the patch run reads it, reporting every entry that the run would
// refuse or fail on, before any user meets it.
#include <string>
#include <vector>

namespace korvun::package {

struct LintFinding {
    std::string where; ///< "main.plist", "Patch2", "Patch2/File3"...
    std::string what;
};

struct LintReport {
    bool readable = false; ///< main.plist could be read
    int patches = 0;
    int entries = 0; ///< file, special and script entries looked at
    std::vector<LintFinding> findings;
    bool clean() const { return readable && findings.empty(); }
};

LintReport lintPackage(const std::string& resources);

} // namespace korvun::package
