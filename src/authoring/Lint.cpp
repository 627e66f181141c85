#include "authoring/Lint.h"

#include "files/PayloadCodec.h"
#include "formats/BinaryDelta.h"
#include "package/DigestText.h"
#include "package/Package.h"
#include "package/PackagePaths.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "run/SharedDelta.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace korvun::package {
namespace {

const char kCompanion[] = "__Korvun";

bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

/// The numbers N from 1 to count for which a name "WORDN" is among the names, in order.
std::vector<int> presentNumbers(const std::vector<std::string>& names, const std::string& word,
                                int count) {
    std::vector<int> numbers;
    for (const std::string& name : names) {
        if (!name.starts_with(word) || name.size() == word.size() || name.size() > word.size() + 9)
            continue;
        const std::string digits = name.substr(word.size());
        if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long n = std::stoll(digits);
        if (n >= 1 && n <= count)
            numbers.push_back(int(n));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<std::string> keysOf(const PlistDictionary* dictionary) {
    std::vector<std::string> keys;
    if (dictionary)
        for (const auto& [key, value] : *dictionary)
            keys.push_back(key);
    return keys;
}

class Linter {
  public:
    explicit Linter(const std::string& resources) : package_(resources) {}
    LintReport run();

  private:
    void find(const std::string& where, const std::string& what) {
        report_.findings.push_back({where, what});
    }
    /// Walks the numbered entries from 1 to count: each present one is handed on, and each run
    /// of missing ones is reported once, so that a huge count costs no more than the entries.
    template <typename OnPresent>
    void walkNumbered(const std::string& where, const std::vector<std::string>& names,
                      const std::string& word, int count, const std::string& countKey,
                      OnPresent onPresent) {
        int next = 1;
        auto reportGap = [&](int upTo) {
            if (next < upTo)
                find(where + numberedKey(word, next) +
                         (upTo - 1 > next ? " to " + numberedKey(word, upTo - 1) : ""),
                     "missing (" + countKey + " is " + std::to_string(count) + ")");
        };
        for (int n : presentNumbers(names, word, count)) {
            reportGap(n);
            onPresent(n);
            next = n + 1;
        }
        if (count >= next)
            reportGap(count + 1);
    }
    /// A count of a patch's entries as the run takes it; a count the run refuses is reported,
    /// and none of its entries is looked at.
    int entryCount(const std::string& where, const PlistDictionary* patch, const std::string& key) {
        const int count = Package::entryCount(patch, key);
        if (count <= Package::kMaxEntriesPerPatch)
            return count;
        find(where, key + " is " + std::to_string(count) + ", above " +
                        std::to_string(Package::kMaxEntriesPerPatch) + ": the patch is refused");
        return 0;
    }
    void lintMain(const PlistDictionary& main);
    void lintPatch(int n);
    void lintFile(const std::string& where, const PlistDictionary& entry, const std::string& folder,
                  bool compressed);
    void lintSharedPart(const std::string& where, const PlistDictionary& entry,
                        const std::string& diff);
    void lintSharedDelta(const std::string& where, const std::string& folder, bool compressed,
                         bool prebinding);
    void lintSpecial(const std::string& where, const PlistDictionary& entry,
                     const std::string& folder);
    void lintScripts(const std::string& where, const PlistDictionary* description,
                     const std::string& scriptsFolder);
    void lintDigest(const std::string& where, const PlistDictionary& entry, const std::string& key,
                    bool zeroAllowed);
    void lintDiff(const std::string& where, const std::string& path, bool compressed);
    void lintPayload(const std::string& where, const std::string& path, bool compressed);
    std::optional<std::string> pathKey(const std::string& where, const PlistDictionary& entry,
                                       const std::string& key, bool mustBeInside);
    std::string shown(const std::string& path) const {
        const std::string& root = package_.resources();
        return path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
    }

    Package package_;
    LintReport report_;
    PayloadCodec compress_;
    /// The current patch's entries that name a part of its shared delta, by the part.
    std::multimap<std::int64_t, std::string> parts_;
};

void Linter::lintDigest(const std::string& where, const PlistDictionary& entry,
                        const std::string& key, bool zeroAllowed) {
    const auto text = textForKey(&entry, key);
    if (!text) {
        find(where, "no " + key + ": the digest check always fails");
        return;
    }
    if (zeroAllowed && *text == "0")
        return;
    const auto normalized = sha1HexFromDigestText(text);
    if (!normalized || !isLowerHex(*normalized, 40))
        find(where, key + " \"" + *text +
                        "\" is not a digest text (\"<\" five groups of eight lower-case hex "
                        "digits \">\")");
}

std::optional<std::string> Linter::pathKey(const std::string& where, const PlistDictionary& entry,
                                           const std::string& key, bool mustBeInside) {
    const auto value = textForKey(&entry, key);
    if (!value) {
        find(where, "no " + key);
        return std::nullopt;
    }
    if (mustBeInside ? !isNameInFolder(*value) : climbsOut(*value)) {
        find(where, key + " \"" + *value + "\" leads outside its folder");
        return std::nullopt;
    }
    return value;
}

void Linter::lintPayload(const std::string& where, const std::string& path, bool compressed) {
    if (!compressed)
        return;
    const auto bytes = platform::readFile(path);
    if (!bytes || bytes->empty())
        return; // a folder or an empty file is copied as it is
    if (!compress_.decompress(bytes))
        find(where, shown(path) + " is not a payload container that decompresses");
}

void Linter::lintDiff(const std::string& where, const std::string& path, bool compressed) {
    auto bytes = platform::readFile(path);
    if (!bytes) {
        find(where, "no diff at " + shown(path));
        return;
    }
    if (compressed && !(bytes = compress_.decompress(bytes))) {
        find(where, shown(path) + " is not a payload container that decompresses");
        return;
    }
    if (formats::isBinaryDelta(*bytes)) {
        formats::DeltaOutcome why = formats::DeltaOutcome::Damaged;
        if (!formats::readDeltaHeader(*bytes, &why))
            find(where, shown(path) + " holds a binary delta that cannot be applied: " +
                            formats::deltaOutcomeText(why));
        return;
    }
    const bool unified = bytes->starts_with("@@ ") || bytes->find("\n@@ ") != Bytes::npos;
    const bool context =
        bytes->starts_with("*** ") || bytes->find("\n***************") != Bytes::npos;
    const bool normal = !bytes->empty() && std::isdigit(static_cast<unsigned char>((*bytes)[0]));
    if (!unified && !context && !normal)
        find(where, shown(path) + " holds no diff that GNU patch can apply");
}

void Linter::lintFile(const std::string& where, const PlistDictionary& entry,
                      const std::string& folder, bool compressed) {
    const auto type = textForKey(&entry, "type");
    if (!type) {
        find(where, "no type: the entry does nothing");
        return;
    }
    const std::string dataFolder = folder + "/Data";
    const std::string notAPart = std::string(kSharedDeltaPartKey) +
                                 " on an entry that is not a DataForkCmp of the data fork alone: "
                                 "the shared delta is refused";
    if (lookup(&entry, kSharedDeltaPartKey) && *type != "DataForkCmp" && *type != "RsrcForkCmp")
        find(where, notAPart);
    if (*type == "Delete") {
        pathKey(where, entry, "originalPath", true);
        lintDigest(where, entry, "SHA1", true);
        return;
    }
    if (*type == "Create") {
        const auto newPath = pathKey(where, entry, "newPath", true);
        lintDigest(where, entry, "SHA1", true);
        if (!newPath)
            return;
        const std::string payload = dataFolder + *newPath;
        if (!platform::attributes(payload)) {
            find(where, "no new file at " + shown(payload));
            return;
        }
        lintPayload(where, payload, compressed);
        if (compressed && platform::exists(payload + kCompanion))
            lintPayload(where, payload + kCompanion, true);
        return;
    }
    if (*type != "DataForkCmp" && *type != "RsrcForkCmp") {
        find(where, "type \"" + *type +
                        "\" is none of Delete, Create, DataForkCmp, "
                        "RsrcForkCmp: the entry does nothing");
        return;
    }
    const auto originalPath = pathKey(where, entry, "originalPath", false);
    if (!originalPath)
        return;
    std::string diff;
    if (*originalPath == ".") {
        const auto name = pathKey(where, entry, "name", true);
        if (!name)
            return;
        diff = folder + "/MainData/" + *name;
    } else {
        if (!pathKey(where, entry, "newPath", false))
            return;
        diff = dataFolder + *originalPath;
    }
    lintDigest(where, entry, "SHA1", true);
    for (const char* key : {"resultSHA1", "resultResourceForkSHA1"})
        if (lookup(&entry, key))
            lintDigest(where, entry, key, false);
    const bool hasData = platform::exists(diff);
    const bool hasCompanion = platform::exists(diff + kCompanion);
    if (lookup(&entry, kSharedDeltaPartKey)) {
        if (*type != "DataForkCmp" || hasCompanion)
            find(where, notAPart);
        else
            lintSharedPart(where, entry, diff);
        return;
    }
    if (*type == "DataForkCmp") {
        if (!hasCompanion) {
            lintDiff(where, diff, compressed);
        } else if (lookup(&entry, "ResourceForkSHA1")) {
            lintDigest(where, entry, "ResourceForkSHA1", false);
            lintDiff(where, diff, compressed);
            lintDiff(where, diff + kCompanion, compressed);
        }
        // A companion alone: the entry patches nothing and only gives the file its attributes.
        return;
    }
    if (!hasData) {
        lintDiff(where, diff + kCompanion, compressed);
    } else if (lookup(&entry, "DataForkSHA1")) {
        lintDigest(where, entry, "DataForkSHA1", false);
        lintDiff(where, diff, compressed);
        lintDiff(where, diff + kCompanion, compressed);
    } else {
        find(where, "a data-fork diff lies at " + shown(diff) +
                        " but the entry has no DataForkSHA1: nothing is patched");
    }
}

void Linter::lintSharedPart(const std::string& where, const PlistDictionary& entry,
                            const std::string& diff) {
    const PlistValue* value = lookup(&entry, kSharedDeltaPartKey);
    const int part = intValue(value);
    if (part < 1) {
        find(where, std::string(kSharedDeltaPartKey) + " is not a part number (1 or more): the "
                                                       "shared delta is refused");
        return;
    }
    parts_.emplace(part, where);
    if (textForKey(&entry, "SHA1") == "0")
        find(where, "SHA1 \"0\" on a part of the shared delta: the part is skipped whenever "
                    "another part's file is not the one the delta was made from");
    if (platform::exists(diff))
        find(where, "a part of the shared delta has a diff at " + shown(diff) +
                        " too, which only a program that does not know shared deltas applies");
}

/// The shared delta's header, and its parts and the entries that name them one to one.
void Linter::lintSharedDelta(const std::string& where, const std::string& folder, bool compressed,
                             bool prebinding) {
    const std::string path = folder + "/" + kSharedDeltaName;
    const bool present = platform::exists(path);
    if (parts_.empty()) {
        if (present)
            find(where, shown(path) + " is there, but no entry names a part of it");
        return;
    }
    const std::string refused = ": every entry that names a part is skipped";
    if (prebinding) {
        find(where,
             "a patch with prebindingSupport has a shared delta, which the run refuses" + refused);
        return;
    }
    auto bytes = present ? platform::readFile(path) : std::nullopt;
    if (!bytes) {
        find(where, "no shared delta at " + shown(path) + refused);
        return;
    }
    if (compressed && !(bytes = compress_.decompress(bytes))) {
        find(where, shown(path) + " is not a payload container that decompresses" + refused);
        return;
    }
    formats::DeltaOutcome why = formats::DeltaOutcome::NotADelta;
    auto header = formats::readDeltaHeader(*bytes, &why);
    if (header && !header->parts.empty() && formats::deltaOwnDigest(*bytes) != header->ownSHA256) {
        header.reset(); // its steps or streams are not the author's
        why = formats::DeltaOutcome::Damaged;
    }
    if (!header || header->parts.empty()) {
        find(where, shown(path) + " is not a binary delta of several files (" +
                        (header ? "it has no part table" : formats::deltaOutcomeText(why)) + ")" +
                        refused);
        return;
    }
    const std::int64_t count = std::int64_t(header->parts.size());
    for (std::int64_t part = 1; part <= count; ++part) {
        const auto claimed = parts_.count(part);
        if (claimed != 1)
            find(where, "part " + std::to_string(part) + " of the shared delta is named by " +
                            std::to_string(claimed) + " entries, not one" + refused);
    }
    for (auto it = parts_.upper_bound(count); it != parts_.end(); ++it)
        find(it->second, "part " + std::to_string(it->first) + " of the shared delta does not " +
                             "exist: it has " + std::to_string(count) + refused);
}

void Linter::lintSpecial(const std::string& where, const PlistDictionary& entry,
                         const std::string& folder) {
    const auto newPath = textForKey(&entry, "newPath");
    if (!newPath) {
        find(where, "no newPath");
        return;
    }
    if (!specialDestination("/Volumes/Disk/Folder/Target", *newPath)) {
        find(where, "newPath \"" + *newPath + "\" leads nowhere a patch may write");
        return;
    }
    const std::string source = platform::appendingPathComponent(folder + "/Special", *newPath);
    if (!platform::attributes(source))
        find(where, "no special file at " + shown(source));
}

void Linter::lintScripts(const std::string& where, const PlistDictionary* description,
                         const std::string& scriptsFolder) {
    const int count = intForKey(description, "NumberOfScripts");
    walkNumbered(where + "/", keysOf(description), "Script", count, "NumberOfScripts", [&](int k) {
        const std::string at = where + "/" + numberedKey("Script", k);
        const auto* entry = subDictionary(description, numberedKey("Script", k));
        if (!entry) {
            find(at, "not a dictionary");
            return;
        }
        ++report_.entries;
        const auto file = textForKey(entry, "Name");
        if (!file || file->empty() || file->find('/') != std::string::npos || *file == "." ||
            *file == "..") {
            find(at, file ? "Name \"" + *file + "\" is not a file name" : "no Name");
            return;
        }
        const std::string path = scriptsFolder + "/" + *file;
        const auto bytes = platform::readFile(path);
        if (!bytes) {
            find(at, "no script at " + shown(path));
            return;
        }
        if (textForKey(entry, "Checksum") != digestText(sha1Hex(*bytes)))
            find(at,
                 "Checksum is not the digest text of " + shown(path) + ": the script is not run");
    });
}

void Linter::lintPatch(int n) {
    const std::string where = "Patch" + std::to_string(n);
    const std::string folder = package_.patchFolder(n);
    const auto description = package_.readPatch(n);
    if (!description) {
        find(where, "patch.plist is missing or not a property list: the patch never matches");
        return;
    }
    const auto* patch = &*description;
    const auto fileToChecksum = textForKey(patch, "fileToChecksum");
    if (!fileToChecksum)
        find(where, "no fileToChecksum: the patch never matches");
    else if (*fileToChecksum != "." && climbsOut(*fileToChecksum))
        find(where, "fileToChecksum \"" + *fileToChecksum + "\" leads outside the target");
    const auto md5 = textForKey(patch, "md5Checksum");
    if (!md5)
        find(where, "no md5Checksum: the patch never matches");
    else if (!isLowerHex(*md5, 32))
        find(where, "md5Checksum \"" + *md5 +
                        "\" is not 32 lower-case hex digits: the patch "
                        "never matches");
    // No nameOfApp: the patch renames nothing.
    const auto nameOfApp = Package::patchedName(patch, "/Target");
    if (!nameOfApp)
        find(where, "nameOfApp is not a text");
    else if (!isNameInFolder(*nameOfApp) || nameOfApp->find('/') != std::string::npos)
        find(where, "nameOfApp \"" + *nameOfApp + "\" is not a name in the target's folder");

    const bool compressed = switchForKey(patch, "Compression");
    parts_.clear();
    const int files = entryCount(where, patch, "NumberOfFile");
    walkNumbered(where + "/", keysOf(patch), "File", files, "NumberOfFile", [&](int i) {
        const auto* entry = subDictionary(patch, numberedKey("File", i));
        if (!entry) {
            find(where + "/" + numberedKey("File", i), "not a dictionary");
            return;
        }
        ++report_.entries;
        lintFile(where + "/" + numberedKey("File", i), *entry, folder, compressed);
    });
    lintSharedDelta(where, folder, compressed, switchForKey(patch, "prebindingSupport"));
    const int specials = entryCount(where, patch, "NumberOfSpecialFile");
    walkNumbered(where + "/", keysOf(patch), "Special", specials, "NumberOfSpecialFile",
                 [&](int j) {
                     const auto* entry = subDictionary(patch, numberedKey("Special", j));
                     if (!entry) {
                         find(where + "/" + numberedKey("Special", j), "not a dictionary");
                         return;
                     }
                     ++report_.entries;
                     lintSpecial(where + "/" + numberedKey("Special", j), *entry, folder);
                 });
    lintScripts(where, patch, folder + "/Scripts");
}

void Linter::lintMain(const PlistDictionary& main) {
    if (intForKey(&main, "NumberOfPatch") < 1)
        find("main.plist", "NumberOfPatch is 0 or absent: no target can be patched");
    for (const char* key : {"windowTitle", "theApptoPatchName"})
        if (!textForKey(&main, key))
            find("main.plist", std::string("no ") + key);
    lintScripts("main.plist", subDictionary(&main, "Scripts"), package_.scriptsFolder());
}

LintReport Linter::run() {
    const auto main = package_.readMain();
    if (!main) {
        find("main.plist", "missing or not a property list whose root is a dictionary");
        return report_;
    }
    report_.readable = true;
    lintMain(*main);
    report_.patches = std::max(0, intForKey(&*main, "NumberOfPatch"));
    // Each patch has a folder of its own: a count beyond the folders present costs nothing.
    const auto items = platform::listDirectory(package_.resources());
    walkNumbered("", items.value_or(std::vector<std::string>{}), "Patch", report_.patches,
                 "NumberOfPatch", [&](int n) { lintPatch(n); });
    return report_;
}

} // namespace

LintReport lintPackage(const std::string& resources) {
    return Linter(resources).run();
}

} // namespace korvun::package
