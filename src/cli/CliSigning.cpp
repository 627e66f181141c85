#include "cli/CliSigning.h"

#include "cli/AbsolutePath.h"
#include "cli/Cli.h"
#include "cli/JsonEvents.h"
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

struct Parsed {
    std::map<std::string, std::string> values;
    std::vector<std::string> trust;
    bool json = false;
};

/// What a signing command takes besides the options it needs once each.
struct Allowed {
    bool trust = false; ///< --trust, any number of times
    bool json = false;  ///< --json
};

/// The options of a signing command: each of `single` at most once, the others as allowed.
/// nullopt after printing the usage error (with --json allowed and given, also as events).
std::optional<Parsed> parse(const std::vector<std::string>& args,
                            const std::vector<std::string>& single, Allowed allowed,
                            std::ostream& out, std::ostream& err) {
    Parsed parsed;
    OptionReader reader(args);
    std::string error;
    const bool trust = allowed.trust;
    while (reader.next()) {
        const std::string name = reader.name();
        if (allowed.json && name == "--json" && !reader.hasInlineValue()) {
            parsed.json = true;
            continue;
        }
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
    if (allowed.json && std::find(args.begin(), args.end(), "--json") != args.end()) {
        JsonEvents events(out);
        events.emit(JsonObject("error", "usage").add("text", error));
        events.emit(JsonObject("end", "usage").add("text", error).add("exitStatus", kExitUsage));
    }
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
    const auto parsed = parse(args, {"--out"}, {}, out, err);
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
    const auto parsed = parse(args, {"--resources", "--key"}, {}, out, err);
    if (!parsed)
        return kExitUsage;
    return signWithKeyFile(absolutePath(parsed->values.at("--resources")),
                           absolutePath(parsed->values.at("--key")), out, err)
               ? kExitSuccess
               : kExitSigningFailed;
}

/// Where verify's results go: human lines (standard output, or standard error with --json)
/// and, with --json, its events.
struct VerifyReport {
    std::ostream& human;
    std::ostream& err;
    std::optional<JsonEvents> events;

    void emit(const JsonObject& event) {
        if (events)
            events->emit(event);
    }
    int end(const char* code, const std::string& text, std::size_t items, int exitStatus) {
        emit(JsonObject("end", code)
                 .add("text", text)
                 .add("items", static_cast<std::int64_t>(items))
                 .add("exitStatus", exitStatus));
        return exitStatus;
    }
    int fail(const char* code, const std::string& text, int exitStatus) {
        err << "korvun-cli: " << text << '\n';
        emit(JsonObject("error", code).add("text", text));
        emit(JsonObject("end", code).add("text", text).add("exitStatus", exitStatus));
        return exitStatus;
    }
};

int verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto parsed = parse(args, {"--resources"}, {.trust = true, .json = true}, out, err);
    if (!parsed)
        return kExitUsage;
    VerifyReport report{parsed->json ? err : out, err, std::nullopt};
    if (parsed->json)
        report.events.emplace(out);
    std::vector<signing::PublicKey> trusted;
    for (const std::string& given : parsed->trust) {
        std::string error;
        const auto key = signing::keyFromArgument(given, &error);
        if (!key)
            return report.fail("usage", "--trust " + error, kExitUsage);
        trusted.push_back(*key);
    }
    for (const std::string& list : signing::defaultTrustFiles())
        for (const auto& key : signing::readTrustFile(list))
            trusted.push_back(key);

    const std::string resources = absolutePath(parsed->values.at("--resources"));
    if (!platform::exists(resources))
        return report.fail("package-unreadable", resources + ": no such folder",
                           kExitPackageUnreadable);
    report.emit(JsonObject("start", "start").add("command", "verify").add("package", resources));
    const signing::PackageCheck check = signing::checkPackage(resources);
    const bool isTrusted = check.signer && signing::contains(trusted, *check.signer);
    if (check.signer) {
        report.human << "Signed by " << signing::describe(*check.signer) << '\n';
        report.emit(JsonObject("signer", "signer")
                        .add("key", signing::oneLine(*check.signer))
                        .add("fingerprint", signing::fingerprint(*check.signer))
                        .add("trusted", isTrusted));
    }
    switch (check.state) {
    case signing::PackageState::NotSigned: {
        const std::string text = resources + " is not signed";
        report.human << text << '\n';
        return report.end("not-signed", text, 0, kExitVerifyNotSigned);
    }
    case signing::PackageState::Altered:
    case signing::PackageState::Malformed: {
        const char* code = check.state == signing::PackageState::Altered ? "altered" : "malformed";
        const std::string text = "The package cannot be trusted: " + check.reason;
        report.human << text << '\n';
        report.emit(
            JsonObject("altered", code).add("path", check.alteredPath).add("text", check.reason));
        return report.end(code, text, check.items, kExitVerifyAltered);
    }
    case signing::PackageState::Intact:
        break;
    }
    report.human << "Every item matches the signed manifest (" << check.items << " items)\n";
    const std::string text = isTrusted ? "The key is trusted" : "The key is not trusted";
    report.human << text << '\n';
    if (!parsed->trust.empty() && !isTrusted)
        return report.end("untrusted", text, check.items, kExitVerifyUntrusted);
    return report.end("signed", text, check.items, kExitVerifySigned);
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
    return R"HELP(Usage: korvun-cli verify --resources DIR [--trust KEY]... [--json]

Tells who signed the package at DIR (the key and its fingerprint) and whether
every item matches the signed manifest. KEY is a key in the form
korvun-ed25519:BASE64 or a .pub file; the keys listed in
~/.config/korvun/trusted-keys and /etc/korvun/trusted-keys are trusted too.
--json writes the signer, the first altered item and the outcome as JSON Lines
on standard output (see docs/json.md), and the human lines to standard error.

Exit status:
  0   signed and intact (and, with --trust, by a trusted key)
  1   not signed
  2   intact, but signed by a key that is not trusted
  3   altered (the first differing path is named) or a malformed signature file
  64  usage error
)HELP";
}

} // namespace korvun::cli
