#include "signing/SignatureFile.h"

#include "package/Plist.h"
#include "platform/FileSystem.h"
#include "signing/Ed25519.h"
#include "signing/Manifest.h"

namespace korvun::signing {
namespace {

SignatureFileRead malformed(std::string error) {
    SignatureFileRead read;
    read.state = SignatureFileRead::State::Malformed;
    read.error = std::move(error);
    return read;
}

} // namespace

SignatureFileRead readSignatureFile(const std::string& resources) {
    const std::string path = platform::appendingPathComponent(resources, kSignatureFileName);
    const auto found = platform::attributes(path, platform::AttributeLookup::StatusOnly);
    if (!found)
        return {};
    if (found->isSymlink || found->isDirectory)
        return malformed(std::string(kSignatureFileName) + " is not a file");
    const auto plist = package::readPlistFile(path);
    if (!plist)
        return malformed(std::string(kSignatureFileName) + " is not a property list");
    const auto* root = &*plist;
    const auto algorithm = package::textForKey(root, "Algorithm");
    if (algorithm != "Ed25519")
        return malformed(algorithm ? "its Algorithm \"" + *algorithm + "\" is not Ed25519"
                                   : "it has no Algorithm");
    const auto keyText = package::textForKey(root, "PublicKey");
    const auto key = keyText ? parseOneLine(*keyText) : std::nullopt;
    if (!key)
        return malformed("its PublicKey is not a key in the form korvun-ed25519:BASE64");
    const auto* manifest = package::lookup(root, "Manifest");
    if (!manifest || !manifest->data())
        return malformed("its Manifest is not data");
    const auto* signature = package::lookup(root, "Signature");
    if (!signature || !signature->data() || signature->data()->bytes.size() != kSignatureSize)
        return malformed("its Signature is not " + std::to_string(kSignatureSize) +
                         " bytes of data");
    SignatureFileRead read;
    read.state = SignatureFileRead::State::Read;
    read.file = {*key, manifest->data()->bytes, signature->data()->bytes};
    return read;
}

bool writeSignatureFile(const std::string& resources, const SignatureFile& file) {
    package::PlistDictionary root;
    root["Algorithm"] = package::PlistValue(std::string("Ed25519"));
    root["PublicKey"] = package::PlistValue(oneLine(file.key));
    root["Manifest"] = package::PlistValue(package::PlistData{file.manifest});
    root["Signature"] = package::PlistValue(package::PlistData{file.signature});
    return package::writePlistFile(platform::appendingPathComponent(resources, kSignatureFileName),
                                   root);
}

} // namespace korvun::signing
