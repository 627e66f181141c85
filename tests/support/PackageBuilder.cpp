#include "support/PackageBuilder.h"

#include "files/PayloadCodec.h"
#include "package/DigestText.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/Process.h"
#include "platform/TempFolder.h"

namespace korvun::testsupport {
namespace {

bool writeMakingFolders(const std::string& path, const Bytes& bytes) {
    return platform::createDirectories(platform::deletingLastPathComponent(path)) &&
           platform::writeFile(path, bytes);
}

} // namespace

package::PlistValue plistString(std::string text) {
    return package::PlistValue(std::move(text));
}
package::PlistValue plistInteger(std::int64_t value) {
    return package::PlistValue(value);
}
package::PlistValue plistDate(platform::Timestamp date) {
    return package::PlistValue(date);
}
package::PlistValue plistDictionary(package::PlistDictionary dictionary) {
    return package::PlistValue(std::make_shared<package::PlistDictionary>(std::move(dictionary)));
}

package::PlistDictionary
stringDictionary(std::initializer_list<std::pair<std::string, std::string>> values) {
    package::PlistDictionary dictionary;
    for (const auto& [key, value] : values)
        dictionary[key] = plistString(value);
    return dictionary;
}

std::string sha1Text(const Bytes& bytes) {
    return digestText(sha1Hex(bytes));
}

Bytes makeDiff(const Bytes& from, const Bytes& to) {
    platform::TempFolder temp;
    const std::string fromPath = temp.uniquePath("from");
    const std::string toPath = temp.uniquePath("to");
    platform::writeFile(fromPath, from);
    platform::writeFile(toPath, to);
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/diff";
    spec.args = {"-u", fromPath, toPath};
    spec.captureOutput = true;
    return platform::runProcess(spec).output;
}

PatchBuilder& PatchBuilder::set(const std::string& key, package::PlistValue value) {
    description_[key] = std::move(value);
    return *this;
}

PatchBuilder& PatchBuilder::set(const std::string& key, const std::string& text) {
    return set(key, plistString(text));
}

PatchBuilder& PatchBuilder::fingerprint(const std::string& fileToChecksum, const std::string& md5,
                                        bool resourceFork) {
    set("fileToChecksum", fileToChecksum);
    set("md5Checksum", md5);
    if (resourceFork)
        set("rsrcToChecksum", "1");
    return *this;
}

PatchBuilder& PatchBuilder::compressed() {
    compressed_ = true;
    return set("Compression", "YES");
}

int PatchBuilder::addFile(package::PlistDictionary entry) {
    set(package::numberedKey("File", ++files_), plistDictionary(std::move(entry)));
    set("NumberOfFile", plistInteger(files_));
    return files_;
}

int PatchBuilder::addSpecial(package::PlistDictionary entry) {
    set(package::numberedKey("Special", ++specials_), plistDictionary(std::move(entry)));
    set("NumberOfSpecialFile", plistInteger(specials_));
    return specials_;
}

void PatchBuilder::payload(const std::string& relativePath, const Bytes& bytes) {
    const Bytes stored = compressed_ ? PayloadCodec().compress(bytes).value_or(Bytes{}) : bytes;
    writeMakingFolders(folder_ + relativePath, stored);
}

void PatchBuilder::createPayload(const std::string& newPath, const Bytes& data, const Bytes& fork) {
    payload("/Data" + newPath, data);
    if (fork.empty())
        return;
    if (compressed_)
        payload("/Data" + newPath + "__Korvun", fork);
    else
        platform::writeResourceFork(folder_ + "/Data" + newPath, fork);
}

void PatchBuilder::dataDiff(const std::string& originalPath, const Bytes& from, const Bytes& to) {
    payload("/Data" + originalPath, makeDiff(from, to));
}

void PatchBuilder::rsrcDiff(const std::string& originalPath, const Bytes& from, const Bytes& to) {
    payload("/Data" + originalPath + "__Korvun", makeDiff(from, to));
}

void PatchBuilder::special(const std::string& newPath, const Bytes& bytes) {
    writeMakingFolders(platform::appendingPathComponent(folder_ + "/Special", newPath), bytes);
}

PackageBuilder::PackageBuilder(std::string resources) : resources_(std::move(resources)) {
    platform::createDirectories(resources_);
    main_["windowTitle"] = plistString("Demo Updater");
    main_["theApptoPatchName"] = plistString("Demo");
}

PatchBuilder& PackageBuilder::patch(int n) {
    auto& slot = patches_[n];
    if (!slot)
        slot = std::make_unique<PatchBuilder>(resources_ + "/Patch" + std::to_string(n));
    if (package::intForKey(&main_, "NumberOfPatch") < n)
        main_["NumberOfPatch"] = plistInteger(n);
    return *slot;
}

bool PackageBuilder::write() {
    bool ok = package::writePlistFile(resources_ + "/main.plist", main_);
    for (const auto& [n, patch] : patches_) {
        ok = platform::createDirectories(patch->folder()) && ok;
        ok = package::writePlistFile(patch->folder() + "/patch.plist", patch->description()) && ok;
    }
    return ok;
}

bool writeFileWithFork(const std::string& path, const Bytes& data, const Bytes& fork) {
    if (!writeMakingFolders(path, data))
        return false;
    return fork.empty() || platform::writeResourceFork(path, fork);
}

} // namespace korvun::testsupport
