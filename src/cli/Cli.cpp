#include "cli/Cli.h"

#include "cli/AbsolutePath.h"
#include "cli/CliAuthoring.h"
#include "cli/CliOptions.h"
#include "cli/CliSigning.h"
#include "cli/JsonEvents.h"
#include "cli/TargetStatus.h"
#include "package/Package.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "run/PatchSession.h"
#include "run/RunJournal.h"
#include "signing/Trust.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>

namespace korvun::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoPatchApplies = "You can't apply the Patch on this File !";

/// Why nothing usable is at the path, or nullopt when something is there.
std::optional<std::string> missingReason(const std::string& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (error)
        return error.message();
    return std::nullopt;
}

/// Why the package at resources cannot be read, naming the path.
std::string unreadablePackageReason(const std::string& resources) {
    if (resources.empty())
        return "no patch package found: give --resources DIR, or put a Resources folder "
               "beside korvun-cli";
    std::string mainPlist = package::Package(resources).mainPlistPath();
    if (auto reason = missingReason(resources))
        return resources + ": " + *reason;
    if (!fs::is_directory(resources))
        return resources + ": " + std::make_error_code(std::errc::not_a_directory).message();
    if (auto reason = missingReason(mainPlist))
        return mainPlist + ": " + *reason;
    if (!platform::isReadable(mainPlist))
        return mainPlist + ": " + std::make_error_code(std::errc::permission_denied).message();
    return mainPlist + ": not a property list whose root is a dictionary";
}

/// Why the run log could not be saved at the path, or nullopt when it can be.
std::optional<std::string> unwritableLogReason(const std::string& logFile) {
    std::string folder = platform::deletingLastPathComponent(logFile);
    if (auto reason = missingReason(folder))
        return folder + ": " + *reason;
    if (!fs::is_directory(folder))
        return folder + ": " + std::make_error_code(std::errc::not_a_directory).message();
    if (fs::is_directory(logFile))
        return logFile + ": " + std::make_error_code(std::errc::is_a_directory).message();
    if (!platform::isWritable(folder) || (fs::exists(logFile) && !platform::isWritable(logFile)))
        return logFile + ": " + std::make_error_code(std::errc::permission_denied).message();
    return std::nullopt;
}

int exitStatusOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Success:
        return kExitSuccess;
    case RunOutcome::SkippedFiles:
    case RunOutcome::StoppedByDisk:
        return kExitSkippedFiles;
    case RunOutcome::PackageUnreadable:
    case RunOutcome::PackageUntrusted:
        return kExitPackageUnreadable;
    case RunOutcome::NotRun:
    case RunOutcome::NothingPatched:
    case RunOutcome::NoPatchApplies:
    case RunOutcome::Cancelled:
    case RunOutcome::LogsShown:
    case RunOutcome::PermissionsRefused:
    case RunOutcome::JournalPending:
        break;
    }
    return kExitNothingPatched;
}

/// The localized text of key with its placeholder ("%@" or "%d") replaced.
std::string localizedWith(const std::string& key, const std::string& value) {
    std::string text = platform::localized(key);
    for (const char* placeholder : {"%@", "%d"})
        if (std::size_t at = text.find(placeholder); at != std::string::npos)
            return text.replace(at, 2, value);
    return text;
}

/// The last line of a run whose status line stayed empty.
std::string statusOfSilentEnd(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::NoPatchApplies:
        return platform::localized(kNoPatchApplies);
    case RunOutcome::Cancelled:
    case RunOutcome::LogsShown:
        return platform::localized("Cancelled");
    default:
        return platform::localized("Nothing has been patched");
    }
}

/// Where a command's results go: human lines (standard output, or standard error with
/// --json) and, with --json, its events.
struct Report {
    std::ostream& human;
    std::ostream& err;
    JsonEvents* events = nullptr;

    void emit(const JsonObject& event) const {
        if (events)
            events->emit(event);
    }
    /// Says why the command stops on standard error, and with --json as an error event and
    /// the end event.
    int fail(const char* code, const std::string& text, int exitStatus) const {
        err << "korvun-cli: " << text << '\n';
        emit(JsonObject("error", code).add("text", text));
        emit(JsonObject("end", code).add("text", text).add("exitStatus", exitStatus));
        return exitStatus;
    }
};

int apply(const CliOptions& options, const std::string& target, PatchSession& session,
          CliHost& host, const Report& report) {
    std::string logFile = options.logFile.empty() ? "" : absolutePath(options.logFile);
    if (!logFile.empty()) {
        if (auto reason = unwritableLogReason(logFile))
            return report.fail("log-unwritable", "cannot save the run log: " + *reason,
                               kExitNothingPatched);
    }

    RunOutcome outcome = session.run(target);
    host.endProgress();
    const std::string status =
        host.statusText().empty() ? statusOfSilentEnd(outcome) : host.statusText();
    host.printStatusLine(status,
                         host.statusText().empty() ? StatusColour::Red : host.statusColour());

    if (!logFile.empty() && !platform::writeFile(logFile, session.runLog().toRtf(), true))
        report.err << "korvun-cli: " << logFile << ": the run log could not be saved\n";
    const int exitStatus = exitStatusOf(outcome);
    if (report.events) {
        const std::string produced = report.events->producedItem();
        const bool patched = outcome == RunOutcome::Success || outcome == RunOutcome::SkippedFiles;
        report.emit(JsonObject("end", outcomeCode(outcome))
                        .add("text", status)
                        .add("target", target)
                        .add("finalName", patched && !produced.empty() ? produced : target)
                        .add("skipped", patched ? report.events->skipped() : 0)
                        .add("exitStatus", exitStatus));
    }
    return exitStatus;
}

/// Why apply must not start on the target, when a journal of an earlier run is beside it.
std::optional<std::string> journalRefusal(const std::string& target) {
    const JournalFound found = RunJournal::find(target);
    switch (found.state) {
    case JournalState::None:
        return std::nullopt;
    case JournalState::Pending:
        return target + ": a run on it was cut short and left its journal " + found.folder +
               "; put it back as it was with 'korvun-cli rollback " + target + "'";
    case JournalState::Completed:
        return target + ": the former version of an earlier run is kept in " + found.folder +
               "; undo that run with 'korvun-cli rollback " + target +
               "', or remove the backup with 'korvun-cli rollback --discard " + target + "'";
    case JournalState::Damaged:
        break;
    }
    return target + ": " + found.folder +
           " is not a run journal this user can read; nothing is patched while it is there";
}

int rollback(const CliOptions& options, const std::string& target, const Report& report) {
    report.emit(JsonObject("start", "start").add("command", "rollback").add("target", target));
    const JournalFound found = RunJournal::find(target);
    if (found.state == JournalState::None) {
        // A rollback cut short while it removed the journal has only that left to finish.
        if (options.discard || !rollBack(target).ok)
            return report.fail("no-journal", target + ": there is no run journal beside it",
                               kExitNothingPatched);
        const std::string text = target + " is back as it was before the run (its journal is "
                                          "removed)";
        report.human << text << '\n';
        report.emit(JsonObject("end", "rolled-back")
                        .add("text", text)
                        .add("target", target)
                        .add("undone", 0)
                        .add("exitStatus", kExitSuccess));
        return kExitSuccess;
    }
    if (options.discard) {
        if (!discardJournal(target))
            return report.fail("not-discardable",
                               target +
                                   ": only the backup of a run that ended can be discarded; roll "
                                   "back a run that was cut short",
                               kExitNothingPatched);
        const std::string text = "The former version of " + found.originalTarget + " is discarded";
        report.human << text << '\n';
        report.emit(
            JsonObject("end", "discarded").add("text", text).add("exitStatus", kExitSuccess));
        return kExitSuccess;
    }
    const RollbackResult result = rollBack(target);
    for (const auto& problem : result.problems) {
        report.err << "korvun-cli: " << problem << '\n';
        report.emit(JsonObject("problem", "rollback-problem").add("text", problem));
    }
    if (result.originalTarget.empty()) {
        report.emit(JsonObject("end", "not-rolled-back")
                        .add("text", "")
                        .add("exitStatus", kExitNothingPatched));
        return kExitNothingPatched;
    }
    if (!result.ok) {
        const std::string text = result.originalTarget +
                                 " is rolled back in part; the journal stays, so that rollback "
                                 "can try again";
        report.err << "korvun-cli: " << text << '\n';
        report.emit(JsonObject("end", "rolled-back-in-part")
                        .add("text", text)
                        .add("target", result.originalTarget)
                        .add("exitStatus", kExitSkippedFiles));
        return kExitSkippedFiles;
    }
    const std::string text = result.originalTarget + " is back as it was before the run (" +
                             std::to_string(result.undone) + " changes undone)";
    report.human << text << '\n';
    report.emit(JsonObject("end", "rolled-back")
                    .add("text", text)
                    .add("target", result.originalTarget)
                    .add("undone", result.undone)
                    .add("exitStatus", kExitSuccess));
    return kExitSuccess;
}

int examine(const std::string& target, PatchSession& session, CliHost& host, const Report& report) {
    ExaminationReport examination = session.examine(target);
    host.endProgress();
    auto end = [&](const char* code, const std::string& text, std::optional<StatusColour> colour,
                   int exitStatus) {
        host.printStatusLine(text, colour);
        report.emit(JsonObject("end", code)
                        .add("text", text)
                        .add("patch", examination.patchNumber)
                        .add("existingItem", examination.existingItem)
                        .add("exitStatus", exitStatus));
        return exitStatus;
    };
    if (examination.patchNumber == 0)
        return end("no-patch-applies", platform::localized(kNoPatchApplies), StatusColour::Red,
                   kExitNothingPatched);
    if (!examination.existingItem.empty())
        host.printStatusLine(localizedWith("An item already bears the patched name, apply would "
                                           "ask to overwrite it: %@",
                                           examination.existingItem),
                             std::nullopt);
    std::string patch = std::to_string(examination.patchNumber);
    if (examination.allAsExpected)
        return end("as-expected", localizedWith("Patch %d: every file is as expected", patch),
                   StatusColour::Green, kExitSuccess);
    return end("differs", localizedWith("Patch %d: some files are not as expected", patch),
               StatusColour::Red, kExitSkippedFiles);
}

const char* commandName(Command command) {
    switch (command) {
    case Command::Apply:
        return "apply";
    case Command::Identify:
        return "identify";
    case Command::Examine:
        return "examine";
    case Command::Status:
        return "status";
    case Command::Rollback:
        return "rollback";
    case Command::Help:
    case Command::Version:
        break;
    }
    return "";
}

std::string joined(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

std::string statusLine(const TargetStatus& found, const std::string& target) {
    switch (found.kind) {
    case StatusKind::Patchable:
        return "patch " + std::to_string(found.patch) + " applies; the chain ends " +
               (found.version.empty() ? "after patch " + std::to_string(found.chain.back())
                                      : "at version " + found.version) +
               (found.chain.size() > 1 ? " (patches " + joined(found.chain) + ")" : "");
    case StatusKind::UpToDate:
        return "the result of patch " + std::to_string(found.patch) +
               (found.version.empty() ? "" : " (version " + found.version + ")");
    case StatusKind::Unknown:
        break;
    }
    return "no patch of the package applies, and " + target + " is not the result of one";
}

int status(const std::string& target, PatchSession& session, const Report& report) {
    const TargetStatus found = targetStatus(session, target);
    const std::string text = statusLine(found, target);
    report.human << statusName(found.kind) << ": " << text << '\n';
    const int exitStatus = found.kind == StatusKind::Unknown ? kExitNothingPatched : kExitSuccess;
    report.emit(JsonObject("status", statusName(found.kind))
                    .add("target", target)
                    .add("patch", found.patch)
                    .add("chain", found.chain)
                    .add("version", found.version)
                    .add("text", text));
    report.emit(
        JsonObject("end", statusName(found.kind)).add("text", text).add("exitStatus", exitStatus));
    return exitStatus;
}

} // namespace

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, Terminals terminals) {
    if (isAuthoringCommand(args))
        return runAuthoringCommand(args, out, err);
    if (isSigningCommand(args))
        return runSigningCommand(args, out, err);
    ParseResult parsed = parseCommandLine(args);
    if (!parsed.options) {
        err << "korvun-cli: " << parsed.error
            << "\nTry 'korvun-cli --help' for more information.\n";
        if (std::find(args.begin(), args.end(), "--json") != args.end()) {
            JsonEvents events(out);
            events.emit(JsonObject("error", "usage").add("text", parsed.error));
            events.emit(
                JsonObject("end", "usage").add("text", parsed.error).add("exitStatus", kExitUsage));
        }
        return kExitUsage;
    }
    const CliOptions& options = *parsed.options;
    if (options.command == Command::Help) {
        out << helpText();
        return kExitSuccess;
    }
    if (options.command == Command::Version) {
        out << versionText();
        return kExitSuccess;
    }

    std::optional<JsonEvents> events;
    if (options.json) {
        events.emplace(out);
        terminals.colour = false; // human lines go to standard error, uncoloured
    }
    const Report report{options.json ? err : out, err, events ? &*events : nullptr};
    if (options.command == Command::Rollback)
        return rollback(options, absolutePath(options.target), report);

    std::string resources =
        package::locateResources(options.resources.empty() ? "" : absolutePath(options.resources));
    platform::loadLocalization(resources);
    CliHost host(in, out, err, terminals,
                 {options.answerContinue, options.answerOverwrite, options.answerRepair},
                 report.events);
    PatchSession session(host, resources);
    std::string target = absolutePath(options.target);
    if (!session.packageReadable()) {
        if (options.resources.empty())
            err << "korvun-cli: give --resources DIR, or put the package in a Resources folder "
                   "beside korvun-cli\n";
        return report.fail("package-unreadable",
                           "cannot read the patch package: " + unreadablePackageReason(resources),
                           kExitPackageUnreadable);
    }

    if (options.command == Command::Apply) {
        if (auto refusal = journalRefusal(target))
            return report.fail("journal-found", *refusal, kExitNothingPatched);
        session.setKeepBackup(options.keepBackup);
        // A flag answers ahead, without seeing the item: it replaces only one of the same kind.
        session.setOverwriteSameKindOnly(!terminals.interactive());
        TrustPolicy policy;
        policy.requireSignature = options.requireSignature;
        for (const std::string& given : options.trust) {
            std::string error;
            const auto key = signing::keyFromArgument(given, &error);
            if (!key) {
                err << "korvun-cli: --trust " << error << '\n';
                return kExitUsage;
            }
            policy.trustedKeys.push_back(*key);
        }
        session.setTrustPolicy(std::move(policy));
        session.setScriptsDisabled(options.noScripts);
    }
    if (auto reason = missingReason(target))
        return report.fail("target-missing", target + ": " + *reason, kExitNothingPatched);

    // The patch that applies, as the run will find it, for the start event and identify.
    const int patch = events || options.command == Command::Identify ? session.identify(target) : 0;
    report.emit(JsonObject("start", "start")
                    .add("command", commandName(options.command))
                    .add("target", target)
                    .add("package", resources)
                    .add("patch", patch));
    switch (options.command) {
    case Command::Apply:
        return apply(options, target, session, host, report);
    case Command::Identify: {
        report.human << patch << '\n';
        const char* code = patch > 0 ? "patch-applies" : "no-patch-applies";
        const int exitStatus = patch > 0 ? kExitSuccess : kExitNothingPatched;
        report.emit(JsonObject("identified", code).add("patch", patch));
        report.emit(JsonObject("end", code)
                        .add("text", std::to_string(patch))
                        .add("patch", patch)
                        .add("exitStatus", exitStatus));
        return exitStatus;
    }
    case Command::Examine:
        return examine(target, session, host, report);
    case Command::Status:
        return status(target, session, report);
    default:
        return kExitUsage;
    }
}

} // namespace korvun::cli
