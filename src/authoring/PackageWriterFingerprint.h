#pragma once
// The fingerprint a new patch records: the designated file, its fork and the MD5 that
// identification computes for it in the old version. It must tell the old version from the
// new one, and must not be one that an earlier patch of the package records.
#include "authoring/PackageWriterTree.h"
#include "files/FileOperations.h"
#include "package/Package.h"

#include <optional>
#include <string>
#include <vector>

namespace korvun::package {

struct Fingerprint {
    std::string fileToChecksum; ///< "." or a path relative to the target, no leading "/"
    std::string md5Checksum;
    bool resourceFork = false; ///< rsrcToChecksum "1"
};

/// What the fingerprint is chosen from.
struct FingerprintChoice {
    std::string oldRoot;
    std::string newRoot;
    bool singleFile = false;
    bool prebinding = false;
    std::string requested;               ///< --checksum-file, empty: choose
    std::vector<std::string> candidates; ///< relative paths of changed files, best first
    std::vector<Fingerprint> earlier;    ///< those of the package's other patches
};

/// What a patch records of its result under `resultFingerprint`, so that an item can be told
/// already patched: the fingerprint that identification would compute for the new version, on
/// the patch's own designated file where the new version has it (so that a chain can be
/// followed from one patch's result to the patch that identifies it), and the new version's
/// bundle version where it has one.
struct ResultFingerprint {
    Fingerprint fingerprint;
    std::string version; ///< CFBundleShortVersionString, else CFBundleVersion; may be empty
};
inline constexpr const char* kResultFingerprintKey = "resultFingerprint";

/// The result's fingerprint; nullopt when no file of the new version gives one.
std::optional<ResultFingerprint> resultFingerprint(const FingerprintChoice& choice,
                                                   const Fingerprint& identifying,
                                                   const FileOperations& files);

/// The fingerprint of one fork of a file as identification computes it; empty when none.
std::string identificationFingerprint(const FileOperations& files, const std::string& file,
                                      bool resourceFork, bool prebinding);

/// The fingerprints the package's patches record, but the given one's.
std::vector<Fingerprint> recordedFingerprints(const Package& package, int except);

/// nullopt (and *error) when no file tells the two versions apart.
std::optional<Fingerprint> chooseFingerprint(const FingerprintChoice& choice,
                                             const FileOperations& files, std::string* error);

} // namespace korvun::package
