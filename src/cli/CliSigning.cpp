#include "cli/CliSigning.h"

#include "cli/Cli.h"
#include "cli/OptionReader.h"
#include "platform/FileSystem.h"
#include "platform/NewFile.h"
#include "signing/Ed25519.h"
#include "signing/PackageSignature.h"
#include "signing/Trust.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

namespace korvun::cli {
namespace fs = std::filesystem;
namespace {

/// A private key file is a few hundred bytes; anything much larger is not one.
constexpr std::uint64_t kMaxKeyFileBytes = 64 * 1024;

std::string absolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    std::string normal = (error ? fs::path(path) : absolute).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

struct Parsed {
    std::map<std::string, std::string> values;
    std::vector<std::string> trust;
};

/// The options of a signing command: each of `single` at most once, --trust any number of
/// times where allowed. nullopt after printing the usage error.
std::optional<Parsed> parse(const std::vector<std::string>& args,
                            const std::vector<std::string>& single, bool trust, std::ostream& err) {
    Parsed parsed;
    OptionReader reader(args);
    std::string error;
    while (reader.next()) {
        const std::string name = reader.name();
        const bool known = std::find(single.begin(), single.end(), name) != single.end() ||
                           (trust && name == "--trust");
        if (!known) {
            error = name.starts_with("-")
                        ? "unknown option '" + name + "'"
                        : args.front() + " takes no operand, but was given '" + name + "'";
            break;
        }
        const auto value = reader.value(name, &error);
        if (!value)
            break;
        if (name == "--trust")
            parsed.trust.push_back(*value);
        else
            parsed.values[name] = *value;
    }
    for (const std::string& option : single)
        if (error.empty() && !parsed.values.count(option))
            error = args.front() + " needs " + option;
    if (error.empty())
        return parsed;
    err << "korvun-cli: " << error << "\nTry 'korvun-cli " << args.front()
        << " --help' for more information.\n";
    return std::nullopt;
}

std::optional<signing::SigningKey> readKeyFile(const std::string& keyFile, std::string* error) {
    const auto found = platform::attributes(keyFile, platform::AttributeLookup::StatusOnly);
    const auto pem = found && !found->isDirectory && found->size <= kMaxKeyFileBytes
                         ? platform::readFile(keyFile)
                         : std::nullopt;
    if (!pem) {
        *error = keyFile + ": " + (found ? "not a key file" : "no such file");
        return std::nullopt;
    }
    auto key = signing::SigningKey::fromPem(*pem, error);
    if (!key)
        *error = keyFile + ": " + *error;
    return key;
}

int keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto parsed = parse(args, {"--out"}, false, err);
    if (!parsed)
        return kExitUsage;
    const std::string keyFile = absolutePath(parsed->values.at("--out"));
    const std::string publicFile = keyFile + ".pub";
    for (const std::string& path : {keyFile, publicFile})
        if (platform::attributes(path, platform::AttributeLookup::StatusOnly)) {
            err << "korvun-cli: " << path << ": exists already; a key file is never overwritten\n";
            return kExitSigningFailed;
        }
    const auto key = signing::SigningKey::generate();
    const std::string pem = key ? key->pem() : "";
    if (pem.empty()) {
        err << "korvun-cli: no Ed25519 key could be made\n";
        return kExitSigningFailed;
    }
    const std::string line = signing::oneLine(key->publicKey());
    std::string error;
    if (!platform::createNewFile(keyFile, pem, 0600, &error) ||
        !platform::createNewFile(publicFile, line + "\n", 0644, &error)) {
        if (error.find(publicFile) == 0)
            platform::removeItem(keyFile);
        err << "korvun-cli: " << error << '\n';
        return kExitSigningFailed;
    }
    err << "korvun-cli: private key written to " << keyFile << ", public key to " << publicFile
        << " (" << signing::fingerprint(key->publicKey()) << ")\n";
    out << line << '\n';
    return kExitSuccess;
}

int sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto parsed = parse(args, {"--resources", "--key"}, false, err);
    if (!parsed)
        return kExitUsage;
    return signWithKeyFile(absolutePath(parsed->values.at("--resources")),
                           absolutePath(parsed->values.at("--key")), out, err)
               ? kExitSuccess
               : kExitSigningFailed;
}

int verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto parsed = parse(args, {"--resources"}, true, err);
    if (!parsed)
        return kExitUsage;
    std::vector<signing::PublicKey> trusted;
    for (const std::string& given : parsed->trust) {
        std::string error;
        const auto key = signing::keyFromArgument(given, &error);
        if (!key) {
            err << "korvun-cli: --trust " << error << '\n';
            return kExitUsage;
        }
        trusted.push_back(*key);
    }
    for (const std::string& list : signing::defaultTrustFiles())
        for (const auto& key : signing::readTrustFile(list))
            trusted.push_back(key);

    const std::string resources = absolutePath(parsed->values.at("--resources"));
    if (!platform::exists(resources)) {
        err << "korvun-cli: " << resources << ": no such folder\n";
        return kExitPackageUnreadable;
    }
    const signing::PackageCheck check = signing::checkPackage(resources);
    if (check.signer)
        out << "Signed by " << signing::describe(*check.signer) << '\n';
    switch (check.state) {
    case signing::PackageState::NotSigned:
        out << resources << " is not signed\n";
        return kExitVerifyNotSigned;
    case signing::PackageState::Altered:
    case signing::PackageState::Malformed:
        out << "The package cannot be trusted: " << check.reason << '\n';
        return kExitVerifyAltered;
    case signing::PackageState::Intact:
        break;
    }
    out << "Every item matches the signed manifest (" << check.items << " items)\n";
    const bool isTrusted = signing::contains(trusted, *check.signer);
    out << (isTrusted ? "The key is trusted\n" : "The key is not trusted\n");
    return !parsed->trust.empty() && !isTrusted ? kExitVerifyUntrusted : kExitVerifySigned;
}

bool wantsHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h")
            return true;
    return false;
}

} // namespace

bool isSigningCommand(const std::vector<std::string>& args) {
    return !args.empty() &&
           (args.front() == "keygen" || args.front() == "sign" || args.front() == "verify");
}

int runSigningCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string& command = args.front();
    if (wantsHelp(args)) {
        out << (command == "keygen" ? keygenHelpText()
                : command == "sign" ? signHelpText()
                                    : verifyHelpText());
        return kExitSuccess;
    }
    if (command == "keygen")
        return keygen(args, out, err);
    return command == "sign" ? sign(args, out, err) : verify(args, out, err);
}

std::string unusableKeyFile(const std::string& keyFile) {
    std::string error;
    return readKeyFile(keyFile, &error) ? "" : error;
}

bool signWithKeyFile(const std::string& resources, const std::string& keyFile, std::ostream& out,
                     std::ostream& err) {
    std::string error;
    const auto key = readKeyFile(keyFile, &error);
    bool directory = false;
    if (key && !(platform::exists(resources, &directory) && directory))
        error = resources + ": no such folder";
    if (!key || !error.empty()) {
        err << "korvun-cli: cannot sign: " << error << '\n';
        return false;
    }
    const signing::SignResult result = signing::signPackage(resources, *key);
    if (!result.ok) {
        err << "korvun-cli: cannot sign " << resources << ": " << result.error << '\n';
        return false;
    }
    out << "Signed " << resources << " (" << result.items << " items) by "
        << signing::describe(key->publicKey()) << '\n';
    return true;
}

std::string keygenHelpText() {
    return R"HELP(Usage: korvun-cli keygen --out KEYFILE

Makes an Ed25519 key pair for signing patch packages: the private key as PEM in
KEYFILE (mode 0600), the public key as one line korvun-ed25519:BASE64 in
KEYFILE.pub and on standard output. An existing file is never overwritten.

Exit status: 0 written, 2 KEYFILE or KEYFILE.pub exists or cannot be written,
64 usage error.
)HELP";
}

std::string signHelpText() {
    return R"HELP(Usage: korvun-cli sign --resources DIR --key KEYFILE

Signs the package at DIR with the private key in KEYFILE: writes
DIR/Signature.plist with a manifest of every item of the package (its kind,
permission bits, size, SHA-256 and path) and the signature of that manifest.
Sign again after any change to the package.

Exit status: 0 signed, 2 the key or the package cannot be used, 64 usage error.
)HELP";
}

std::string verifyHelpText() {
    return R"HELP(Usage: korvun-cli verify --resources DIR [--trust KEY]...

Tells who signed the package at DIR (the key and its fingerprint) and whether
every item matches the signed manifest. KEY is a key in the form
korvun-ed25519:BASE64 or a .pub file; the keys listed in
~/.config/korvun/trusted-keys and /etc/korvun/trusted-keys are trusted too.

Exit status:
  0   signed and intact (and, with --trust, by a trusted key)
  1   not signed
  2   intact, but signed by a key that is not trusted
  3   altered (the first differing path is named) or a malformed signature file
  64  usage error
)HELP";
}

} // namespace korvun::cli
