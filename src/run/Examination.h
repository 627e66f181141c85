#pragma once
// The examination pass: before a patch changes anything, the digest of every fork its file
// entries name is compared with the one the package records, and the run log says which
// files are as the patch expects.
#include "package/DigestText.h"
#include "package/Package.h"
#include "run/SessionState.h"

#include <optional>
#include <string>

namespace korvun {

/// Outcomes of the examination pass.
enum class ExaminationResult {
    Mismatch, ///< some files are not as the patch expects
    AllAsExpected,
    Declined, ///< the user declined to replace the item bearing the patched name
    Refused,  ///< the patch cannot be examined; the run log says why
};

/// The most file entries, and special entries, a patch may count. A patch that counts more is
/// refused before anything is read through its entries; one that counts none or fewer has none.
inline constexpr int kMaxEntriesPerPatch = package::Package::kMaxEntriesPerPatch;

/// 1 every entry as expected (or none), 0 some digest differs, 2 the user declined to
/// overwrite the item that bears the patched name, 3 a count is out of range (said in red).
ExaminationResult examinePatch(PatchSession::State& state, const std::string& target,
                               const std::string& patchPlist, int numberOfFile,
                               int numberOfSpecialFile);
/// 40 lower-case hex digits of the SHA-1 of a file or of "FILE/..namedfork/rsrc"; over an
/// unprebound temporary copy when unprebind is set. What cannot be read counts as no bytes.
std::string generateSHA1ForFile(PatchSession::State& state, const std::string& path,
                                bool unprebind);
/// The digest of a file or fork as it is, with no copy; what cannot be read counts as no
/// bytes. Safe on any thread. With the run's cache, a digest already taken of the file as it
/// is now is used again.
std::string plainSHA1(const std::string& path);
std::string plainSHA1(const std::string& path, platform::DigestCache& cache);
/// Whether a digest equals the normalized recorded value.
bool digestMatches(const std::string& sha1, const std::optional<std::string>& recorded);

/// The progress of entry i of total within a pass that covers [base, base + 50].
double passProgress(double base, int i, int total);

} // namespace korvun
