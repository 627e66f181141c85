#include "cli/CliAuthoring.h"

#include "authoring/Lint.h"
#include "authoring/PackageWriter.h"
#include "cli/AbsolutePath.h"
#include "cli/Cli.h"
#include "cli/CliSigning.h"
#include "cli/JsonEvents.h"
#include "cli/OptionReader.h"
#include "platform/FileSystem.h"
#include "platform/System.h"
#include "scripts/ScriptLauncher.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

namespace korvun::cli {
namespace fs = std::filesystem;
namespace {

/// redo_prebinding as the project installs it: beside korvun-cli in the build, else beside the
/// installed helper (the demo package links to it there).
std::string defaultPrebindingTool() {
    const std::string folder = platform::deletingLastPathComponent(platform::executablePath());
    for (const std::string& candidate :
         {folder + "/redo_prebinding", folder + "/../libexec/korvun/redo_prebinding"})
        if (platform::exists(candidate))
            return absolutePath(candidate);
    return {};
}

struct Usage {
    std::string error;
};

/// *signKey: the private key file of --sign, when given.
std::optional<package::BuildOptions> parseBuild(const std::vector<std::string>& args,
                                                std::string* error, std::string* signKey) {
    package::BuildOptions options;
    options.prebindingTool = defaultPrebindingTool();
    OptionReader reader(args);
    while (reader.next()) {
        const std::string name = reader.name();
        const bool flag = name == "--prebinding" || name == "--compress" || name == "--no-verify" ||
                          name == "--no-delta";
        if (flag) {
            if (reader.hasInlineValue()) {
                *error = "option " + name + " takes no value";
                return std::nullopt;
            }
            (name == "--prebinding" ? options.prebinding
             : name == "--compress" ? options.compress
             : name == "--no-delta" ? options.deltas
                                    : options.verify) = !name.starts_with("--no-");
            continue;
        }
        if (!name.starts_with("--")) {
            *error = "build takes no operand, but was given '" + name + "'";
            return std::nullopt;
        }
        static const char* const known[] = {
            "--from",    "--to",      "--resources",       "--patch",
            "--title",   "--product", "--checksum-file",   "--owner",
            "--special", "--script",  "--prebinding-tool", "--sign"};
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
            *error = "unknown option '" + name + "'";
            return std::nullopt;
        }
        const auto value = reader.value(name, error);
        if (!value)
            return std::nullopt;
        if (name == "--from")
            options.oldPath = absolutePath(*value);
        else if (name == "--to")
            options.newPath = absolutePath(*value);
        else if (name == "--resources")
            options.resources = absolutePath(*value);
        else if (name == "--title")
            options.title = *value;
        else if (name == "--product")
            options.product = *value;
        else if (name == "--checksum-file")
            options.checksumFile = *value;
        else if (name == "--owner")
            options.owner = *value;
        else if (name == "--prebinding-tool")
            options.prebindingTool = absolutePath(*value);
        else if (name == "--sign")
            *signKey = absolutePath(*value);
        else if (name == "--patch") {
            if (value->find_first_not_of("0123456789") != std::string::npos || value->size() > 6 ||
                std::stoi(*value) < 1) {
                *error = "--patch " + *value + ": give a patch number from 1";
                return std::nullopt;
            }
            options.patchNumber = std::stoi(*value);
        } else if (name == "--special") {
            const std::size_t equals = value->find('=');
            if (equals == 0 || equals == std::string::npos || equals + 1 == value->size()) {
                *error = "--special " + *value + ": give SRC=DEST";
                return std::nullopt;
            }
            options.specials.emplace_back(absolutePath(value->substr(0, equals)),
                                          value->substr(equals + 1));
        } else if (name == "--script") {
            const bool before = value->starts_with("before:");
            if ((!before && !value->starts_with("after:")) || value->back() == ':') {
                *error = "--script " + *value + ": give before:FILE or after:FILE";
                return std::nullopt;
            }
            options.scripts.push_back({before, absolutePath(value->substr(value->find(':') + 1))});
        }
    }
    for (const auto& [option, given] :
         {std::pair{"--from", &options.oldPath}, std::pair{"--to", &options.newPath},
          std::pair{"--resources", &options.resources}})
        if (given->empty()) {
            *error = std::string("build needs ") + option;
            return std::nullopt;
        }
    return options;
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 10 * 1024)
        return std::to_string(bytes) + " bytes";
    if (bytes < 10 * 1024 * 1024)
        return std::to_string((bytes + 512) / 1024) + " KiB";
    return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MiB";
}

int build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string error;
    std::string signKey;
    const auto options = parseBuild(args, &error, &signKey);
    if (!options) {
        err << "korvun-cli: " << error << "\nTry 'korvun-cli build --help' for more information.\n";
        return kExitUsage;
    }
    // A key that cannot sign is found before anything is written.
    if (const std::string unusable = signKey.empty() ? "" : unusableKeyFile(signKey);
        !unusable.empty()) {
        err << "korvun-cli: cannot sign: " << unusable << '\n';
        return kExitBuildFailed;
    }
    const bool wasSigned = platform::exists(options->resources + "/Signature.plist");
    const package::BuildReport report = package::buildPatch(*options);
    for (const std::string& line : report.entries)
        out << "  " << line << '\n';
    for (const std::string& warning : report.warnings)
        err << "korvun-cli: warning: " << warning << '\n';
    if (!report.error.empty()) {
        err << "korvun-cli: cannot build the patch: " << report.error << '\n';
        return kExitBuildFailed;
    }
    if (!report.problems.empty()) {
        err << "korvun-cli: the patch does not bring " << options->oldPath << " to "
            << options->newPath << "; nothing was written:\n";
        for (const std::string& problem : report.problems)
            err << "  " << problem << '\n';
        return kExitBuildProofFailed;
    }
    out << "Patch " << report.patchNumber << " written to " << options->resources << "/Patch"
        << report.patchNumber << ": " << report.changed << " changed, " << report.created
        << " created, " << report.deleted << " deleted, " << report.special << " special"
        << (report.scripts ? ", " + std::to_string(report.scripts) + " scripts" : "") << '\n';
    out << "Identified by " << report.fingerprint << '\n';
    out << "Package " << sizeText(report.patchBytes) << " for a new version of "
        << sizeText(report.newBytes) << '\n';
    out << (report.verified
                ? "Proven: the patch run brings a copy of the old version to the new one\n"
                : "Not proven (--no-verify)\n");
    if (!signKey.empty())
        return signWithKeyFile(options->resources, signKey, out, err) ? kExitSuccess
                                                                      : kExitBuildFailed;
    if (wasSigned)
        err << "korvun-cli: warning: " << options->resources
            << "/Signature.plist no longer matches the package: sign it again (korvun-cli sign, "
               "or build --sign)\n";
    return kExitSuccess;
}

/// The scripts a run of the package starts, each with when: an author sees what users will
/// run.
std::vector<std::pair<std::string, std::string>> scriptsOf(const std::string& resources) {
    const package::Package package(resources);
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const ScriptLauncher::PackageScript& script : ScriptLauncher(package).packageScripts()) {
        std::string when = "after patching";
        if (script.before)
            when = script.patchNumber > 0 ? "before patch " + std::to_string(script.patchNumber)
                                          : "before patching";
        scripts.emplace_back(script.relativePath, when);
    }
    return scripts;
}

int lint(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string resources;
    std::string error;
    bool json = false;
    OptionReader reader(args);
    while (reader.next()) {
        const std::string name = reader.name();
        if (name == "--json" && !reader.hasInlineValue()) {
            json = true;
            continue;
        }
        if (name != "--resources") {
            err << "korvun-cli: "
                << (name.starts_with("-") ? "unknown option '" + name + "'"
                                          : "lint takes no operand, but was given '" + name + "'")
                << "\nTry 'korvun-cli lint --help' for more information.\n";
            return kExitUsage;
        }
        const auto value = reader.value(name, &error);
        if (!value) {
            err << "korvun-cli: " << error << '\n';
            return kExitUsage;
        }
        resources = absolutePath(*value);
    }
    if (resources.empty()) {
        err << "korvun-cli: lint needs --resources DIR\n";
        return kExitUsage;
    }
    // With --json the findings are events on standard output and the human lines go to
    // standard error.
    std::optional<JsonEvents> events;
    if (json)
        events.emplace(out);
    std::ostream& human = json ? err : out;
    auto emit = [&](const JsonObject& event) {
        if (events)
            events->emit(event);
    };
    emit(JsonObject("start", "start").add("command", "lint").add("package", resources));
    const package::LintReport report = package::lintPackage(resources);
    for (const package::LintFinding& finding : report.findings) {
        human << finding.where << ": " << finding.what << '\n';
        emit(
            JsonObject("finding", "finding").add("where", finding.where).add("text", finding.what));
    }
    for (const auto& [path, when] : scriptsOf(resources)) {
        human << path << ": runs " << when << '\n';
        emit(JsonObject("script", "script").add("path", path).add("when", when));
    }
    auto end = [&](const char* code, const std::string& text, int exitStatus) {
        emit(JsonObject("end", code)
                 .add("text", text)
                 .add("patches", report.patches)
                 .add("entries", report.entries)
                 .add("findings", int(report.findings.size()))
                 .add("exitStatus", exitStatus));
        return exitStatus;
    };
    if (!report.readable)
        return end("package-unreadable", resources + "/main.plist cannot be read",
                   kExitPackageUnreadable);
    if (!report.clean()) {
        const std::string text = std::to_string(report.findings.size()) +
                                 (report.findings.size() == 1 ? " problem" : " problems") + " in " +
                                 resources;
        human << text << '\n';
        return end("findings", text, kExitLintFindings);
    }
    const std::string text = resources + ": " + std::to_string(report.patches) +
                             (report.patches == 1 ? " patch, " : " patches, ") +
                             std::to_string(report.entries) + " entries, no problem found";
    human << text << '\n';
    return end("clean", text, kExitSuccess);
}

} // namespace

bool isAuthoringCommand(const std::vector<std::string>& args) {
    return !args.empty() && (args.front() == "build" || args.front() == "lint");
}

int runAuthoringCommand(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
    const bool isBuild = args.front() == "build";
    if (wantsHelp(args)) {
        out << (isBuild ? buildHelpText() : lintHelpText());
        return kExitSuccess;
    }
    return isBuild ? build(args, out, err) : lint(args, out, err);
}

std::string buildHelpText() {
    return R"HELP(Usage: korvun-cli build --from OLD --to NEW --resources OUT [options]

Writes a patch that brings OLD to NEW into the package at OUT (made when
missing), proves it by patching a copy of OLD, and counts it in main.plist.
OLD and NEW are two versions of an application folder, a folder or a file.

Options:
  --patch N              the patch number (default: the next one)
  --title TEXT           windowTitle of main.plist
  --product TEXT         theApptoPatchName of main.plist
  --checksum-file REL    the file that identifies OLD (default: one that
                         changes, Contents/Info.plist first, then the largest)
  --compress             store payloads as compressed containers (a package
                         shipped in a compressed archive is smaller without)
  --no-delta             text diffs only: no binary deltas, a new copy where
                         no diff reproduces a file
  --prebinding           fingerprint, examine and patch files unprebound;
                         copies redo_prebinding into OUT/tools
  --prebinding-tool PATH the redo_prebinding to use (default: beside korvun-cli)
  --owner USER:GROUP     record this owner for patched files
                         (NSfileOwnerAccountName:NSfileGroupOwnerAccountName:
                         whoever runs Korvun)
  --special SRC=DEST     install SRC at DEST outside the item: DEST absolute,
                         ~/..., @/NAME, or relative to OLD's folder
  --script before:FILE   run the Lua script FILE before patching
  --script after:FILE    run it after patching
  --no-verify            skip the proof run
  --sign KEYFILE         sign the package with this private key once the patch
                         is written and proven (see korvun-cli sign --help)

Exit status: 0 written and proven (and signed, with --sign), 1 the proof failed
(nothing written), 2 the patch cannot be built or signed, 64 usage error.
)HELP";
}

std::string lintHelpText() {
    return R"HELP(Usage: korvun-cli lint --resources DIR [--json]

Reads the package at DIR as a patch run does, reports every entry that a run
would refuse or fail on, and lists the scripts that its runs start. --json writes
the findings and scripts as JSON Lines on standard output (see docs/json.md), and
the human lines on standard error.

Exit status: 0 no problem found, 1 problems found, 3 main.plist cannot be read,
64 usage error.
)HELP";
}

} // namespace korvun::cli
