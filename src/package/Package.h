#pragma once
// Where things lie in a patch package, and reads of its descriptions. Each read gives what the
// file holds at that moment: a parsed description is kept only while its file stays the same
// (see DescriptionCache.h), so a run parses each description once however often it asks.
#include "package/DescriptionCache.h"
#include "package/Plist.h"

#include <memory>
#include <optional>
#include <string>

namespace korvun::package {

class Package {
  public:
    explicit Package(std::string resources);

    const std::string& resources() const { return resources_; }
    std::string mainPlistPath() const; ///< Resources/main.plist
    /// "/Patch%d/patch.plist": the relative description path the driver hands on.
    static std::string patchPlistRelativePath(int patchNumber);
    /// Resources + relative path, a leading "~" expanded.
    std::string absolutePath(const std::string& relativePath) const;
    /// The folder of a relative description path: Resources/Patch<N>.
    std::string patchFolderOf(const std::string& relativeDescriptionPath) const;
    std::string patchFolder(int patchNumber) const;
    std::string scriptsFolder() const;      ///< Resources/Scripts
    std::string prebindingToolPath() const; ///< Resources/tools/redo_prebinding/redo_prebinding

    std::optional<PlistDictionary> readMain() const;
    std::optional<PlistDictionary> readPatch(int patchNumber) const;
    std::optional<PlistDictionary> readDescription(const std::string& relativePath) const;
    /// As readDescription, without copying the dictionary; nullptr where it gives nullopt.
    std::shared_ptr<const PlistDictionary> sharedDescription(const std::string& relativePath) const;

    /// NumberOfPatch of main.plist as it is now; 0 when it is negative or above kMaxPatches.
    int numberOfPatch() const;
    static constexpr int kMaxPatches = 10000;

    /// NumberOfFile or NumberOfSpecialFile of a patch description, as a run goes through its
    /// entries: zero or less is none, as when the key is absent. A count above
    /// kMaxEntriesPerPatch is given as it is: the run refuses such a patch.
    static int entryCount(const PlistDictionary* description, const std::string& key);
    static constexpr int kMaxEntriesPerPatch = 100000;
    /// nameOfApp of a patch description: the name the patched item bears in the target's
    /// folder. Absent: the patch renames nothing, the item keeps the target's name. nullopt when
    /// it is there but not a text.
    static std::optional<std::string> patchedName(const PlistDictionary* description,
                                                  const std::string& target);

  private:
    std::optional<PlistDictionary> readCached(const std::string& path) const;

    std::string resources_;
    /// Shared by copies of the package; guarded inside, so const reads may run in parallel.
    std::shared_ptr<DescriptionCache> cache_;
};

/// The resources folder: the given one, else "Resources" beside the executable, else
/// "../share/korvun/Resources" relative to it.
std::string locateResources(const std::string& explicitFolder);

} // namespace korvun::package
