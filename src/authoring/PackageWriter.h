#pragma once
// The package builder: writes patch N of a package from two versions of an item (an
// application folder, a folder or a single file), so that the patch run brings the old version
// to the new one. The patch is written beside the package, proven with the patch run itself
// on a copy of the old version, and only then put in place and counted in main.plist.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvun::package {

struct BuildScript {
    bool beforePatching = false;
    std::string file;
};

struct BuildOptions {
    std::string oldPath;      ///< absolute
    std::string newPath;      ///< absolute
    std::string resources;    ///< the package folder (made when missing)
    int patchNumber = 0;      ///< 0: the next one
    std::string title;        ///< windowTitle of a new main.plist (or a new title)
    std::string product;      ///< theApptoPatchName, likewise
    std::string checksumFile; ///< the designated file, relative to the item; empty: chosen
    bool prebinding = false;
    bool compress = false;
    bool verify = true;
    /// Each changed fork may get a binary delta where it is smaller than a text diff; false:
    /// text diffs only (and a new copy where no diff reproduces the file).
    bool deltas = true;
    std::string owner; ///< fileOwner recorded on every entry that takes one; empty: none
    /// Special files: source path, destination (absolute, "~/...", "@/..." or relative to
    /// the item's folder).
    std::vector<std::pair<std::string, std::string>> specials;
    std::vector<BuildScript> scripts;
    std::string prebindingTool; ///< redo_prebinding, copied into the package with prebinding
};

struct BuildReport {
    bool ok = false;
    std::string error;                 ///< why nothing was written
    std::vector<std::string> problems; ///< what the proof found (the patch was not kept)
    std::vector<std::string> warnings;
    int patchNumber = 0;
    int changed = 0;
    int created = 0;
    int deleted = 0;
    int special = 0;
    int scripts = 0;
    std::vector<std::string> entries; ///< one line per entry, as a report shows it
    std::string fingerprint;          ///< "Contents/Info.plist 0123...", for the report
    std::uint64_t patchBytes = 0;     ///< the patch folder's payloads
    std::uint64_t newBytes = 0;       ///< the new version's data and resource forks
    bool verified = false;
};

BuildReport buildPatch(const BuildOptions& options);

} // namespace korvun::package
