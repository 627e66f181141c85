#include "run/Identification.h"

#include "package/PackagePaths.h"
#include "platform/FileSystem.h"

#include <map>
#include <optional>
#include <tuple>

namespace korvun {
namespace {

struct PatchFingerprint {
    std::string fileToChecksum;
    std::string md5Checksum;
    bool resourceFork = false;
};

std::optional<PatchFingerprint> readFingerprint(const package::PlistDictionary* description) {
    auto file = package::textForKey(description, "fileToChecksum");
    auto md5 = package::textForKey(description, "md5Checksum");
    if (!file || !md5)
        return std::nullopt;
    return PatchFingerprint{*file, *md5, package::switchForKey(description, "rsrcToChecksum", "1")};
}

/// The designated file, or nothing when the package names a file outside the target.
std::optional<std::string> designatedFile(const std::string& target,
                                          const std::string& fileToChecksum) {
    if (fileToChecksum == ".")
        return target;
    if (climbsOut(fileToChecksum))
        return std::nullopt;
    return platform::appendingPathComponent(target, fileToChecksum);
}

std::string fingerprintResourceFork(PatchSession::State& state, const std::string& file,
                                    bool prebinding) {
    // The fork flag forbids unprebinding, so the fork is hashed where it lies.
    if (!platform::readFile(platform::resourceForkPath(file)))
        return {};
    return md5ForFile(state, platform::resourceForkPath(file), prebinding, true);
}

std::string fingerprintDataFork(PatchSession::State& state, const std::string& file,
                                bool prebinding) {
    if (!platform::exists(file))
        return {};
    const auto fork = platform::readFile(platform::resourceForkPath(file));
    const bool withRsrc = !fork || !fork->empty();
    return md5ForFile(state, file, prebinding, withRsrc);
}

} // namespace

std::string md5ForFile(PatchSession::State& state, const std::string& path, bool prebinding,
                       bool withRsrc) {
    return state.files.md5ForFile(path, prebinding, withRsrc);
}

int applicablePatchNumber(PatchSession::State& state, const std::string& target) {
    int result = 0;
    bool resultPrebinding = state.prebindIt;
    // Patches of a chain mostly name the same file: its digest is taken once per look, for
    // each way of taking it (which fork, unprebound or not).
    std::map<std::tuple<std::string, bool, bool>, std::string> taken;
    for (int n = 1; n <= state.numberOfPatch; ++n) {
        const auto description = state.package.readPatch(n);
        const auto* dictionary = description ? &*description : nullptr;
        state.prebindIt = package::switchForKey(dictionary, "prebindingSupport");
        const auto fingerprint = readFingerprint(dictionary);
        if (!fingerprint)
            continue;
        const auto file = designatedFile(target, fingerprint->fileToChecksum);
        if (!file)
            continue;
        const auto [found, fresh] =
            taken.try_emplace(std::make_tuple(*file, fingerprint->resourceFork, state.prebindIt));
        if (fresh)
            found->second = fingerprint->resourceFork
                                ? fingerprintResourceFork(state, *file, state.prebindIt)
                                : fingerprintDataFork(state, *file, state.prebindIt);
        const std::string& md5 = found->second;
        if (!md5.empty() && md5 == fingerprint->md5Checksum) {
            result = n;
            resultPrebinding = state.prebindIt;
        }
    }
    // The later passes work with the setting of the patch that applies.
    if (result != 0)
        state.prebindIt = resultPrebinding;
    return result;
}

} // namespace korvun
