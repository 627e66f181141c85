#pragma once
// The file entries of a new patch: what changed between the two versions, as the entries and
// payloads that make a patch run do the same change.
#include "authoring/PackageWriter.h"
#include "files/FileOperations.h"
#include "package/Plist.h"
#include "platform/TempFolder.h"

#include <string>
#include <vector>

namespace korvun::package {

struct EntryContext {
    const BuildOptions& options;
    bool singleFile = false;
    std::string patchFolder;   ///< where the payloads go
    std::string toolResources; ///< a package with the prebinding tool, for trial applies
    platform::TempFolder& temp;
    const FileOperations& files;
};

struct EntryPlan {
    std::vector<PlistDictionary> entries; ///< File1, File2... in order
    /// Files whose fingerprint may tell the versions apart, best first (relative paths).
    std::vector<std::string> candidates;
};

/// Writes the payloads into the patch folder and plans the entries; false (and *error) when
/// the change cannot be carried by a patch.
bool planFileEntries(const EntryContext& context, EntryPlan& plan, BuildReport& report,
                     std::string* error);

/// Property-list values.
PlistValue plistText(std::string text);
PlistValue plistInteger(std::int64_t value);

} // namespace korvun::package
