#include "cli/TargetStatus.h"

#include "authoring/PackageWriterFingerprint.h"
#include "files/FileOperations.h"
#include "package/Package.h"
#include "package/PackagePaths.h"
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"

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
    for (int n = int(records.size()) - 1; n >= 1; --n) {
        if (records[n].result && matches(files, target, *records[n].result)) {
            status.kind = StatusKind::UpToDate;
            status.patch = n;
            status.version = records[n].result->version;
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
