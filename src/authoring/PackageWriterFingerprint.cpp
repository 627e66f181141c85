#include "authoring/PackageWriterFingerprint.h"

#include "platform/FileSystem.h"

namespace korvun::package {
namespace {

std::string withoutLeadingSlashes(std::string path) {
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    return path;
}

std::string fileOf(const std::string& root, const std::string& fileToChecksum) {
    return fileToChecksum == "." ? root : platform::appendingPathComponent(root, fileToChecksum);
}

bool recordedEarlier(const FingerprintChoice& choice, const Fingerprint& fingerprint) {
    for (const Fingerprint& other : choice.earlier)
        if (withoutLeadingSlashes(other.fileToChecksum) == fingerprint.fileToChecksum &&
            other.resourceFork == fingerprint.resourceFork &&
            other.md5Checksum == fingerprint.md5Checksum)
            return true;
    return false;
}

/// The fingerprint of one fork of the file when it tells the versions apart.
std::optional<Fingerprint> tryFork(const FingerprintChoice& choice, const FileOperations& files,
                                   const std::string& fileToChecksum, bool resourceFork) {
    Fingerprint fingerprint{fileToChecksum,
                            identificationFingerprint(files, fileOf(choice.oldRoot, fileToChecksum),
                                                      resourceFork, choice.prebinding),
                            resourceFork};
    if (fingerprint.md5Checksum.empty())
        return std::nullopt;
    const std::string inNew = identificationFingerprint(
        files, fileOf(choice.newRoot, fileToChecksum), resourceFork, choice.prebinding);
    if (inNew == fingerprint.md5Checksum || recordedEarlier(choice, fingerprint))
        return std::nullopt;
    return fingerprint;
}

std::optional<Fingerprint> tryFile(const FingerprintChoice& choice, const FileOperations& files,
                                   const std::string& fileToChecksum) {
    if (auto data = tryFork(choice, files, fileToChecksum, false))
        return data;
    return tryFork(choice, files, fileToChecksum, true);
}

} // namespace

std::string identificationFingerprint(const FileOperations& files, const std::string& file,
                                      bool resourceFork, bool prebinding) {
    if (!platform::exists(file))
        return {};
    const auto fork = platform::readFile(platform::resourceForkPath(file));
    if (resourceFork)
        return fork ? files.md5ForFile(platform::resourceForkPath(file), prebinding, true) : "";
    return files.md5ForFile(file, prebinding, !fork || !fork->empty());
}

std::optional<ResultFingerprint> resultFingerprint(const FingerprintChoice& choice,
                                                   const Fingerprint& identifying,
                                                   const FileOperations& files) {
    auto inNew = [&](const std::string& fileToChecksum,
                     bool resourceFork) -> std::optional<Fingerprint> {
        std::string md5 = identificationFingerprint(files, fileOf(choice.newRoot, fileToChecksum),
                                                    resourceFork, choice.prebinding);
        if (md5.empty())
            return std::nullopt;
        return Fingerprint{fileToChecksum, std::move(md5), resourceFork};
    };
    std::optional<Fingerprint> fingerprint =
        inNew(identifying.fileToChecksum, identifying.resourceFork);
    for (const std::string& candidate : choice.candidates) {
        if (fingerprint)
            break;
        fingerprint = inNew(withoutLeadingSlashes(candidate), false);
    }
    if (!fingerprint)
        return std::nullopt;

    ResultFingerprint result{*fingerprint, {}};
    if (!choice.singleFile) {
        const auto info = readPlistFile(choice.newRoot + "/Contents/Info.plist");
        const PlistDictionary* dictionary = info ? &*info : nullptr;
        for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"})
            if (auto version = textForKey(dictionary, key); version && result.version.empty())
                result.version = *version;
    }
    return result;
}

std::vector<Fingerprint> recordedFingerprints(const Package& package, int except) {
    std::vector<Fingerprint> out;
    const int count = package.numberOfPatch();
    for (int n = 1; n <= count; ++n) {
        if (n == except)
            continue;
        const auto description = package.readPatch(n);
        const auto* dictionary = description ? &*description : nullptr;
        const auto file = textForKey(dictionary, "fileToChecksum");
        const auto md5 = textForKey(dictionary, "md5Checksum");
        if (file && md5)
            out.push_back({*file, *md5, switchForKey(dictionary, "rsrcToChecksum", "1")});
    }
    return out;
}

std::optional<Fingerprint> chooseFingerprint(const FingerprintChoice& choice,
                                             const FileOperations& files, std::string* error) {
    if (choice.singleFile || !choice.requested.empty()) {
        const std::string file =
            choice.singleFile ? std::string(".") : withoutLeadingSlashes(choice.requested);
        if (!choice.singleFile && !platform::exists(fileOf(choice.oldRoot, file))) {
            *error = "--checksum-file " + choice.requested + ": no such file in " + choice.oldRoot;
            return std::nullopt;
        }
        if (auto fingerprint = tryFile(choice, files, file))
            return fingerprint;
        *error = (choice.singleFile ? choice.oldRoot : fileOf(choice.oldRoot, file)) +
                 ": its fingerprint does not tell the old version from the new one, or an "
                 "earlier patch of the package records it already";
        return std::nullopt;
    }
    for (const std::string& candidate : choice.candidates)
        if (auto fingerprint = tryFile(choice, files, withoutLeadingSlashes(candidate)))
            return fingerprint;
    *error = "no file of " + choice.oldRoot +
             " has a fingerprint that tells it from the new version and that no earlier patch "
             "records; name one with --checksum-file";
    return std::nullopt;
}

} // namespace korvun::package
