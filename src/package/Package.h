#pragma once
// Where things lie in a patch package, and fresh reads of its descriptions. Nothing is cached:
// every read goes to disk, so the package is consulted in the state it has at that moment.
#include "package/Plist.h"

#include <optional>
#include <string>

namespace korvun::package {

class Package {
public:
    explicit Package(std::string resources);

    const std::string& resources() const { return resources_; }
    std::string mainPlistPath() const;  ///< Resources/main.plist
    /// "/Patch%d/patch.plist": the relative description path the driver hands on.
    static std::string patchPlistRelativePath(int patchNumber);
    /// Resources + relative path, a leading "~" expanded.
    std::string absolutePath(const std::string& relativePath) const;
    /// The folder of a relative description path: Resources/Patch<N>.
    std::string patchFolderOf(const std::string& relativeDescriptionPath) const;
    std::string patchFolder(int patchNumber) const;
    std::string scriptsFolder() const;           ///< Resources/Scripts
    std::string prebindingToolPath() const;      ///< Resources/tools/redo_prebinding/redo_prebinding

    std::optional<PlistDictionary> readMain() const;
    std::optional<PlistDictionary> readPatch(int patchNumber) const;
    std::optional<PlistDictionary> readDescription(const std::string& relativePath) const;

    /// NumberOfPatch of main.plist, read afresh; 0 when it is negative or above kMaxPatches.
    int numberOfPatch() const;
    static constexpr int kMaxPatches = 10000;

private:
    std::string resources_;
};

/// The resources folder: the given one, else "Resources" beside the executable, else
/// "../share/korvun/Resources" relative to it.
std::string locateResources(const std::string& explicitFolder);

}  // namespace korvun::package
