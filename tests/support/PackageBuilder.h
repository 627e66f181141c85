#pragma once
// Builds patch packages for tests: main.plist and the patch descriptions (written with
// libplist), payloads plain or in containers, diffs made with /usr/bin/diff -u, and
// resource-fork companions.
#include "formats/Bytes.h"
#include "package/Plist.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace korvun::testsupport {

package::PlistValue plistString(std::string text);
package::PlistValue plistInteger(std::int64_t value);
package::PlistValue plistDate(platform::Timestamp date);
package::PlistValue plistDictionary(package::PlistDictionary dictionary);
/// A dictionary of string values.
package::PlistDictionary
stringDictionary(std::initializer_list<std::pair<std::string, std::string>> values);

/// The digest text the package records for bytes: "<" five groups of eight hex digits ">".
std::string sha1Text(const Bytes& bytes);
/// The unified diff that turns from into to (/usr/bin/diff -u).
Bytes makeDiff(const Bytes& from, const Bytes& to);

class PatchBuilder {
  public:
    explicit PatchBuilder(std::string folder) : folder_(std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    package::PlistDictionary& description() { return description_; }
    PatchBuilder& set(const std::string& key, package::PlistValue value);
    PatchBuilder& set(const std::string& key, const std::string& text);

    /// fileToChecksum, md5Checksum and, when asked, rsrcToChecksum "1".
    PatchBuilder& fingerprint(const std::string& fileToChecksum, const std::string& md5,
                              bool resourceFork = false);
    PatchBuilder& nameOfApp(const std::string& name) { return set("nameOfApp", name); }
    /// Compression "YES": payloads written from now on go into containers.
    PatchBuilder& compressed();

    /// Appends File<n> (NumberOfFile follows); returns n.
    int addFile(package::PlistDictionary entry);
    /// Appends Special<n> (NumberOfSpecialFile follows); returns n.
    int addSpecial(package::PlistDictionary entry);

    /// Writes a payload below the patch folder (a container when the patch is compressed).
    void payload(const std::string& relativePath, const Bytes& bytes);
    /// The payload of a Create entry: Data + newPath, and its resource fork: in the companion
    /// when compressed, else as the payload's own fork.
    void createPayload(const std::string& newPath, const Bytes& data, const Bytes& fork = {});
    /// The diff of a data fork at Data + originalPath (MainData/name for "." entries: pass
    /// "/MainData/name" through payload()).
    void dataDiff(const std::string& originalPath, const Bytes& from, const Bytes& to);
    /// The resource-fork diff: Data + originalPath + "__Korvun".
    void rsrcDiff(const std::string& originalPath, const Bytes& from, const Bytes& to);
    /// A special file at Special/newPath, written as it is.
    void special(const std::string& newPath, const Bytes& bytes);

    bool isCompressed() const { return compressed_; }

  private:
    std::string folder_;
    package::PlistDictionary description_;
    bool compressed_ = false;
    int files_ = 0;
    int specials_ = 0;
};

class PackageBuilder {
  public:
    /// resources: the folder the package goes in (made when missing).
    explicit PackageBuilder(std::string resources);

    const std::string& resources() const { return resources_; }
    package::PlistDictionary& mainDescription() { return main_; }
    /// Patch n, made on first use; NumberOfPatch is raised to n when lower (set it afterwards to
    /// write another count).
    PatchBuilder& patch(int n);
    /// Writes main.plist and every patch.plist; false on any failure.
    bool write();

  private:
    std::string resources_;
    package::PlistDictionary main_;
    std::map<int, std::unique_ptr<PatchBuilder>> patches_;
};

/// Writes a file with its data and, when not empty, its resource fork (folders made).
bool writeFileWithFork(const std::string& path, const Bytes& data, const Bytes& fork = {});

} // namespace korvun::testsupport
