#pragma once
// The patch run's file toolbox: file kinds, folders for copies, payload copies through the
// container, patchable working copies, and the package's two relative-path notations.
#include "files/FileKind.h"
#include "files/PayloadCodec.h"
#include "files/Prebinding.h"
#include "platform/DigestCache.h"
#include "platform/TempFolder.h"

#include <memory>
#include <string>

namespace korvun {

enum class FolderForFile {
    AlreadyThere, ///< the path itself exists: nothing was made
    Made,         ///< its folder exists now
    Failed,       ///< its folder could not be made
};

class FileOperations {
  public:
    /// temp: where working copies and fingerprint copies go (the run's private folder).
    FileOperations(RunHost* host, std::string resources, platform::TempFolder* temp);

    FileKind typeOfFile(const std::string& path) const;
    bool createDirectory(const std::string& folder) const;
    /// Makes the folder that is to hold the path, unless the path is already there.
    FolderForFile folderForFile(const std::string& path) const;
    /// The writing side of payload containers (the package builder's); false when the copy,
    /// or with compression any part of it, was not written.
    bool writePayload(const std::string& source, const std::string& destination,
                      bool compress) const;
    /// The reading side: installs a payload, decompressed when asked, with its companion.
    /// false only when the destination's folder cannot be made; *installed (when given) tells
    /// whether the payload, fork included, is now at the destination.
    bool installPayload(const std::string& source, const std::string& destination, bool decompress,
                        bool* installed = nullptr) const;
    /// A copy with permissions 0777, so it can be patched; false when no such copy was made
    /// (an existing destination is left as it is).
    bool copyForPatching(const std::string& source, const std::string& destination) const;
    bool removeFile(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
    bool unlockFile(const std::string& path) const;
    std::string createLocalPath(const std::string& path, const std::string& base) const;

    /// The MD5 fingerprint of one fork of a file, over a temporary copy that is unprebound
    /// first when prebinding is on and withRsrc off; empty when none could be had.
    std::string md5ForFile(const std::string& path, bool prebinding, bool withRsrc) const;

    const PayloadCodec& compressor() const { return compress_; }
    platform::TempFolder* temp() const { return temp_; }
    void setTemp(platform::TempFolder* temp) { temp_ = temp; }

    /// The run's digests of files as they are (MD5 with SHA-1), kept by each file's identity.
    platform::DigestCache& digests() const { return *digests_; }

  private:
    PayloadCodec compress_;
    PrebindingManager prebindingManager_;
    platform::TempFolder* temp_;
    std::shared_ptr<platform::DigestCache> digests_ = std::make_shared<platform::DigestCache>();
};

} // namespace korvun
