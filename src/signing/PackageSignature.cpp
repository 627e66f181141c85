#include "signing/PackageSignature.h"

#include "platform/FileSystem.h"
#include "platform/RawTree.h"
#include "signing/Manifest.h"
#include "signing/SignatureFile.h"

namespace korvun::signing {
namespace {

std::string differenceText(const ManifestDifference& difference) {
    const std::string path = escapePath(difference.path);
    switch (difference.what) {
    case ManifestDifference::What::Added:
        return path + " was added";
    case ManifestDifference::What::Removed:
        return path + " was removed";
    case ManifestDifference::What::KindChanged:
        return path + " changed in kind";
    case ManifestDifference::What::Changed:
        break;
    }
    return path + " was changed";
}

PackageCheck ended(PackageCheck check, PackageState state, std::string reason) {
    check.state = state;
    check.reason = std::move(reason);
    return check;
}

} // namespace

PackageCheck checkPackage(const std::string& resources, const std::string& copyTo) {
    PackageCheck check;
    const SignatureFileRead read = readSignatureFile(resources);
    if (read.state == SignatureFileRead::State::Absent)
        return check;
    if (read.state == SignatureFileRead::State::Malformed)
        return ended(check, PackageState::Malformed,
                     "its signature file is malformed: " + read.error);
    check.signer = read.file.key;
    if (!verifySignature(read.file.key, read.file.manifest, read.file.signature))
        return ended(check, PackageState::Altered, "its signature does not match its manifest");
    std::string error;
    const auto expected = parseManifest(read.file.manifest, &error);
    if (!expected)
        return ended(check, PackageState::Malformed, "its manifest is malformed: " + error);
    check.items = expected->size();

    platform::RawTreeWriter writer;
    const bool copying = !copyTo.empty();
    if (copying && !writer.open(copyTo))
        return ended(check, PackageState::Altered, "it cannot be copied to " + copyTo);
    const auto actual = scanPackage(resources, &error, copying ? &writer : nullptr);
    std::optional<ManifestDifference> difference;
    if (actual)
        difference = firstDifference(*expected, *actual);
    if (!actual || difference || (copying && !writer.finish())) {
        if (copying)
            platform::removeItem(copyTo);
        if (!actual)
            return ended(check, PackageState::Altered, error);
        if (difference) {
            check.alteredPath = difference->path;
            return ended(check, PackageState::Altered, differenceText(*difference));
        }
        return ended(check, PackageState::Altered, "it cannot be copied to " + copyTo);
    }
    check.state = PackageState::Intact;
    return check;
}

SignResult signPackage(const std::string& resources, const SigningKey& key) {
    SignResult result;
    const auto lines = scanPackage(resources, &result.error);
    if (!lines)
        return result;
    const std::string manifest = formatManifest(*lines);
    const auto signature = key.sign(manifest);
    if (!signature) {
        result.error = "the manifest cannot be signed";
        return result;
    }
    if (!writeSignatureFile(resources, {key.publicKey(), manifest, *signature})) {
        result.error =
            platform::appendingPathComponent(resources, kSignatureFileName) + ": cannot be written";
        return result;
    }
    result.ok = true;
    result.items = lines->size();
    return result;
}

} // namespace korvun::signing
