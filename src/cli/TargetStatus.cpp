#include "cli/TargetStatus.h"

#include "authoring/PackageWriterFingerprint.h"
#include "files/FileOperations.h"
#include "files/PayloadCodec.h"
#include "formats/BinaryDelta.h"
#include "package/DigestText.h"
#include "package/Package.h"
#include "package/PackagePaths.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/PathResolution.h"
#include "platform/TempFolder.h"
#include "run/SharedDelta.h"

#include <map>
#include <memory>

#include <optional>
#include <set>

namespace korvun::cli {
namespace {

std::string withoutLeadingSlashes(std::string path) {
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    return path;
}

/// A fingerprint as a patch description records it, with the patch's prebinding setting,
/// which decides how the file is read.
struct Recorded {
    std::string file;
    std::string md5;
    bool resourceFork = false;
    bool prebinding = false;
    std::string version;

    bool sameAs(const Recorded& other) const {
        return withoutLeadingSlashes(file) == withoutLeadingSlashes(other.file) &&
               md5 == other.md5 && resourceFork == other.resourceFork &&
               prebinding == other.prebinding;
    }
};

std::optional<Recorded> recorded(const package::PlistDictionary* dictionary, bool prebinding) {
    const auto file = package::textForKey(dictionary, "fileToChecksum");
    const auto md5 = package::textForKey(dictionary, "md5Checksum");
    if (!file || !md5 || md5->empty())
        return std::nullopt;
    return Recorded{*file, *md5, package::switchForKey(dictionary, "rsrcToChecksum", "1"),
                    prebinding, package::textForKey(dictionary, "version").value_or("")};
}

/// What each patch of the package records: the fingerprint it identifies by, and that of its
/// result where the builder wrote one.
struct PatchRecords {
    std::optional<Recorded> identifies;
    std::optional<Recorded> result;
};

std::vector<PatchRecords> readRecords(const package::Package& package) {
    const int count = package.numberOfPatch();
    std::vector<PatchRecords> records(count + 1);
    for (int n = 1; n <= count; ++n) {
        const auto description = package.readPatch(n);
        const auto* dictionary = description ? &*description : nullptr;
        const bool prebinding = package::switchForKey(dictionary, "prebindingSupport");
        records[n].identifies = recorded(dictionary, prebinding);
        records[n].result = recorded(
            package::subDictionary(dictionary, package::kResultFingerprintKey), prebinding);
    }
    return records;
}

/// The highest-numbered patch that identifies the result of patch n, as a run picks the next
/// step of a chain; 0 when none is known to.
int nextInChain(const std::vector<PatchRecords>& records, int n) {
    if (!records[n].result)
        return 0;
    for (int q = int(records.size()) - 1; q >= 1; --q)
        if (records[q].identifies && records[q].identifies->sameAs(*records[n].result))
            return q;
    return 0;
}

/// Whether the target's designated file has the fingerprint the record gives.
bool matches(const FileOperations& files, const std::string& target, const Recorded& record) {
    const std::string relative = withoutLeadingSlashes(record.file);
    if (climbsOut(relative))
        return false;
    const std::string file = record.file == "." || relative.empty()
                                 ? target
                                 : platform::appendingPathComponent(target, relative);
    const std::string md5 =
        package::identificationFingerprint(files, file, record.resourceFork, record.prebinding);
    return !md5.empty() && md5 == record.md5;
}

/// Whether the file's bytes have the digest an entry records; a record that is not a digest
/// text matches nothing.
bool hasDigest(const std::optional<std::string>& sha1, const package::PlistDictionary& entry,
               const char* key) {
    const auto recorded = sha1HexFromDigestText(package::textForKey(&entry, key));
    return sha1 && recorded && *sha1 == *recorded;
}

/// Where a patch keeps its payloads, and whether they are containers.
struct PayloadFolder {
    std::string patch;
    bool compressed = false;
};

/// The SHA-256 that the binary delta at path records for the bytes it makes; nullopt when the
/// payload is no delta of one file.
std::optional<std::array<std::uint8_t, 32>> deltaResult(const PayloadFolder& folder,
                                                        const std::string& path) {
    auto bytes = platform::readFile(path);
    if (bytes && folder.compressed)
        bytes = PayloadCodec().decompress(bytes);
    const auto header = bytes ? formats::readDeltaHeader(*bytes) : std::nullopt;
    if (!header || !header->parts.empty())
        return std::nullopt;
    return header->newSHA256;
}

/// Whether the target's file is the result one fork entry records: by the result digests it
/// records, or, for a fork patched by a binary delta, by the delta's digest of its new bytes.
/// The file an entry makes is the target itself ("." as its originalPath) or newPath below it.
/// An entry that records neither, or names a path outside the target, does not match.
bool entryResultMatches(const std::string& target, const package::PlistDictionary& entry,
                        const PayloadFolder& folder) {
    std::string file = target;
    std::string payload;
    const std::string originalPath = package::textForKey(&entry, "originalPath").value_or("");
    if (originalPath == ".") {
        const auto name = package::textForKey(&entry, "name");
        if (!name || !isNameInFolder(*name))
            return false;
        payload = folder.patch + "/MainData/" + *name;
    } else {
        const auto newPath = package::textForKey(&entry, "newPath");
        if (!newPath || !isPathBelowTarget(*newPath, false) || climbsOut(originalPath))
            return false;
        file = target + *newPath;
        payload = folder.patch + "/Data" + originalPath;
        if (platform::leadsOutOfConfinement(file))
            return false;
    }
    const bool rsrcEntry = package::textForKey(&entry, "type") == "RsrcForkCmp";
    const bool hasSHA1 = package::lookup(&entry, "resultSHA1") != nullptr;
    const bool hasForkSHA1 = package::lookup(&entry, "resultResourceForkSHA1") != nullptr;
    const auto dataDelta = hasSHA1 || rsrcEntry ? std::nullopt : deltaResult(folder, payload);
    const auto forkDelta = hasForkSHA1 ? std::nullopt : deltaResult(folder, payload + "__Korvun");
    if (!hasSHA1 && !hasForkSHA1 && !dataDelta && !forkDelta)
        return false;
    const auto found = platform::attributes(file, platform::AttributeLookup::StatusOnly);
    if (!found || found->isDirectory || found->isSymlink)
        return false;
    // A missing resource fork is an empty one, as the run reads it.
    const std::string fork = platform::resourceForkPath(file);
    const auto forkSHA1 = [&fork] { return sha1HexOfFile(fork).value_or(sha1Hex({})); };
    const auto sha256Of = [](const std::string& path, bool orEmpty) {
        auto bytes = platform::readFile(path);
        return bytes || orEmpty ? std::optional(formats::sha256(bytes.value_or(""))) : std::nullopt;
    };
    return (!hasSHA1 || hasDigest(sha1HexOfFile(file), entry, "resultSHA1")) &&
           (!hasForkSHA1 || hasDigest(forkSHA1(), entry, "resultResourceForkSHA1")) &&
           (!dataDelta || sha256Of(file, false) == dataDelta) &&
           (!forkDelta || sha256Of(fork, true) == forkDelta);
}

/// The file a fork entry makes below the target; nullopt when it names a path outside it.
std::optional<std::string> madeFile(const std::string& target,
                                    const package::PlistDictionary& entry) {
    if (package::textForKey(&entry, "originalPath").value_or("") == ".")
        return target;
    const auto newPath = package::textForKey(&entry, "newPath");
    if (!newPath || !isPathBelowTarget(*newPath, false) ||
        platform::leadsOutOfConfinement(target + *newPath))
        return std::nullopt;
    return target + *newPath;
}

/// The most new bytes of a shared delta read to tell its result.
constexpr std::uint64_t kLargestSharedResult = std::uint64_t{256} << 20;

/// Whether the target's files, part by part, are what the patch's shared delta makes: their
/// concatenation has the digest its header records. parts: each part's file, by its number.
bool sharedResultMatches(const PayloadFolder& folder,
                         const std::map<std::int64_t, std::string>& parts) {
    auto bytes = platform::readFile(folder.patch + "/" + kSharedDeltaName);
    if (bytes && folder.compressed)
        bytes = PayloadCodec().decompress(bytes);
    const auto header = bytes ? formats::readDeltaHeader(*bytes) : std::nullopt;
    if (!header || header->parts.size() != parts.size() || header->newSize > kLargestSharedResult)
        return false;
    Bytes made;
    std::int64_t number = 0;
    for (const auto& [part, file] : parts) {
        const auto found = platform::attributes(file, platform::AttributeLookup::StatusOnly);
        if (part != ++number || !found || !found->isRegularFile ||
            found->size != header->parts[std::size_t(part - 1)].newSize)
            return false;
        const auto content = platform::readFile(file);
        if (!content)
            return false;
        made += *content;
    }
    return formats::sha256(made) == header->newSHA256;
}

/// Whether the target is the result of patch n by what its entries record of their results:
/// the patch has fork entries, and each records its result, which the target's files have.
bool resultDigestsMatch(const package::Package& package, int n, const std::string& target) {
    const auto description = package.readPatch(n);
    const auto* dictionary = description ? &*description : nullptr;
    const int count = package::Package::entryCount(dictionary, "NumberOfFile");
    if (count > package::Package::kMaxEntriesPerPatch)
        return false;
    const PayloadFolder folder{package.patchFolder(n),
                               package::switchForKey(dictionary, "Compression")};
    int forkEntries = 0;
    std::map<std::int64_t, std::string> parts; ///< the files the shared delta makes
    for (int i = 1; i <= count; ++i) {
        const auto* entry = package::subDictionary(dictionary, package::numberedKey("File", i));
        const std::string type = package::textForKey(entry, "type").value_or("");
        if (type != "DataForkCmp" && type != "RsrcForkCmp")
            continue;
        ++forkEntries;
        if (package::lookup(entry, kSharedDeltaPartKey)) {
            const auto file = madeFile(target, *entry);
            if (!file ||
                !parts.emplace(package::intForKey(entry, kSharedDeltaPartKey), *file).second)
                return false;
        } else if (!entryResultMatches(target, *entry, folder)) {
            return false;
        }
    }
    return forkEntries > 0 && (parts.empty() || sharedResultMatches(folder, parts));
}

/// Reads below the target reach only what lies beneath it, links included.
std::unique_ptr<platform::Confinement> confined(const std::string& target) {
    const auto found = platform::attributes(target, platform::AttributeLookup::StatusOnly);
    if (!found || !found->isDirectory || found->isSymlink)
        return nullptr;
    return std::make_unique<platform::Confinement>(target, platform::LinksBeneath::Inside);
}

} // namespace

TargetStatus targetStatus(PatchSession& session, const std::string& target) {
    const package::Package package(session.resources());
    const std::vector<PatchRecords> records = readRecords(package);
    TargetStatus status;

    if (const int applies = session.identify(target); applies > 0) {
        status.kind = StatusKind::Patchable;
        status.patch = applies;
        // A patch met twice ends the chain, as in a run.
        std::set<int> met;
        for (int n = applies; n > 0 && met.insert(n).second; n = nextInChain(records, n))
            status.chain.push_back(n);
        if (const auto& result = records[status.chain.back()].result)
            status.version = result->version;
        return status;
    }

    platform::TempFolder temp;
    const FileOperations files(nullptr, session.resources(), &temp);
    const auto tree = confined(target);
    // A patch whose builder recorded no result fingerprint is told by its entries' result
    // digests.
    for (int n = int(records.size()) - 1; n >= 1; --n) {
        const auto& result = records[n].result;
        if (result ? matches(files, target, *result) : resultDigestsMatch(package, n, target)) {
            status.kind = StatusKind::UpToDate;
            status.patch = n;
            status.version = result ? result->version : "";
            return status;
        }
    }
    return status;
}

const char* statusName(StatusKind kind) {
    switch (kind) {
    case StatusKind::Patchable:
        return "patchable";
    case StatusKind::UpToDate:
        return "up-to-date";
    case StatusKind::Unknown:
        break;
    }
    return "unknown";
}

} // namespace korvun::cli
