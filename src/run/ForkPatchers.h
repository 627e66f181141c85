#pragma once
// The fork patchers: a diff from the package applied to the data fork, the resource fork or
// both of one file, on a working copy in the run's temporary folder. Only a patched copy is
// written back, beside the destination and then renamed over it, with the file's former
// type, creator and attributes. Each writes one line to the run log.
#include "platform/DigestCache.h"
#include "platform/FileSystem.h"
#include "run/SessionState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvun {

/// The digests an entry records for its result (resultSHA1, resultResourceForkSHA1): the
/// patched working copy must have them before it replaces the file. Absent: not checked.
struct ResultDigests {
    std::optional<std::string> data;
    std::optional<std::string> fork;
};

/// What the data-fork patcher works out on its working copy before it writes anything to the
/// target, made ahead of the entry's turn by prepareDataPatch.
struct DataPatchPreparation {
    std::string file;
    std::string patch;
    bool decompress = false;
    bool checkSHA1 = false;
    /// The file as it was when the copy was made; a file changed since is worked on anew.
    std::optional<platform::ItemIdentity> identity;
    std::optional<platform::FileAttributes> attributes;
    std::string work;                    ///< the working copy W; empty when none was made
    std::optional<std::string> workSHA1; ///< W's digest, when checkSHA1
    bool diffApplied = false;            ///< the diff is applied to W already
    /// The SHA-1 of W's data as the preparation wrote it, when asked for and the diff is
    /// applied: the result's digest, taken without reading W again.
    std::optional<std::string> resultSHA1;
    /// W's file system, when W was made ready for its write-back: written once, without a
    /// sidecar (the file has none), with the file's attributes given already.
    std::optional<std::uint64_t> readyFileSystem;
    /// The entry has no diff of its own (its new bytes come from a delta of several files): a
    /// preparation that does not stand at its turn fails it.
    bool withoutDiff = false;
    /// The MD5 of W's data as the preparation wrote it, when asked for: the digest that
    /// identifies the next patch of a chain.
    std::optional<std::string> resultMD5;
    /// W's identity once ready, when its digests were taken as it was written: they stay the
    /// file's once W is renamed over it (see DigestCache::rememberWritten).
    std::optional<platform::FileKey> resultKey;
};

/// Makes W at workPath and, where it can do so without a word to the user or the developer
/// log, applies the diff to it. Touches nothing but workPath; safe on any thread. Not for a
/// run that unprebinds. digestResult: the entry records a digest of its result; identifies:
/// the file is the one whose MD5 identifies a patch.
DataPatchPreparation prepareDataPatch(const FileOperations& files, const std::string& workPath,
                                      const std::string& file, const std::string& patch,
                                      bool decompress, bool checkSHA1, bool digestResult = false,
                                      bool identifies = false);

/// The preparation of a file whose new bytes were made already into made, a file of their
/// own on the run's temporary file system: made becomes W for a file without a sidecar, else
/// its bytes replace the data of a whole copy of the file at workPath. prepared holds the file,
/// its diff, the settings and the identity taken before original, the file's bytes, were
/// read; resultSHA1 is the digest of the new bytes, when the entry records one.
DataPatchPreparation prepareMadeData(const FileOperations& files, DataPatchPreparation prepared,
                                     const std::string& made, const std::string& workPath,
                                     const Bytes& original, std::optional<std::string> resultSHA1);

/// true when the file was patched and written to saveTo; false leaves it untouched. A
/// preparation made for the same file, diff and settings is used while the file is as it was;
/// its work is emptied once no working copy of it is left (renamed into place, or thrown away).
bool patchDataForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& dataSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo, DataPatchPreparation* prepared = nullptr,
                      const ResultDigests& result = {});
/// patch is the resource-fork diff.
bool patchRsrcForFile(PatchSession::State& state, const std::string& file, const std::string& patch,
                      const std::optional<std::string>& rsrcSHA1, bool decompress, bool checkSHA1,
                      const std::string& saveTo, const ResultDigests& result = {});
/// patch is the data-fork diff; the resource-fork diff is its "__Korvun" companion.
bool patchRsrcAndDataForFile(PatchSession::State& state, const std::string& file,
                             const std::string& patch, const std::optional<std::string>& sha1,
                             const std::optional<std::string>& rsrcSHA1, bool decompress,
                             bool checkSHA1, const std::string& saveTo,
                             const ResultDigests& result = {});

} // namespace korvun
