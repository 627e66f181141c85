#include "cli/Cli.h"

#include "cli/CliAuthoring.h"
#include "cli/CliOptions.h"
#include "package/Package.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "run/PatchSession.h"
#include "run/RunJournal.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>

namespace korvun::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoPatchApplies = "You can't apply the Patch on this File !";

/// A path made absolute and lexically normal, without a trailing separator.
std::string absolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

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

int apply(const CliOptions& options, const std::string& target, PatchSession& session,
          CliHost& host, std::ostream& err) {
    std::string logFile = options.logFile.empty() ? "" : absolutePath(options.logFile);
    if (!logFile.empty()) {
        if (auto reason = unwritableLogReason(logFile)) {
            err << "korvun-cli: cannot save the run log: " << *reason << '\n';
            return kExitNothingPatched;
        }
    }

    RunOutcome outcome = session.run(target);
    host.endProgress();
    if (!host.statusText().empty())
        host.printStatusLine(host.statusText(), host.statusColour());
    else
        host.printStatusLine(statusOfSilentEnd(outcome), StatusColour::Red);

    if (!logFile.empty() && !platform::writeFile(logFile, session.runLog().toRtf(), true))
        err << "korvun-cli: " << logFile << ": the run log could not be saved\n";
    return exitStatusOf(outcome);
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

int rollback(const CliOptions& options, const std::string& target, std::ostream& out,
             std::ostream& err) {
    const JournalFound found = RunJournal::find(target);
    if (found.state == JournalState::None) {
        // A rollback cut short while it removed the journal has only that left to finish.
        if (!options.discard && rollBack(target).ok) {
            out << target << " is back as it was before the run (its journal is removed)\n";
            return kExitSuccess;
        }
        err << "korvun-cli: " << target << ": there is no run journal beside it\n";
        return kExitNothingPatched;
    }
    if (options.discard) {
        if (!discardJournal(target)) {
            err << "korvun-cli: " << target
                << ": only the backup of a run that ended can be discarded; roll back a run "
                   "that was cut short\n";
            return kExitNothingPatched;
        }
        out << "The former version of " << found.originalTarget << " is discarded\n";
        return kExitSuccess;
    }
    const RollbackResult result = rollBack(target);
    for (const auto& problem : result.problems)
        err << "korvun-cli: " << problem << '\n';
    if (result.originalTarget.empty())
        return kExitNothingPatched;
    if (!result.ok) {
        err << "korvun-cli: " << result.originalTarget
            << " is rolled back in part; the journal stays, so that rollback can try again\n";
        return kExitSkippedFiles;
    }
    out << result.originalTarget << " is back as it was before the run (" << result.undone
        << " changes undone)\n";
    return kExitSuccess;
}

int examine(const std::string& target, PatchSession& session, CliHost& host) {
    ExaminationReport report = session.examine(target);
    host.endProgress();
    if (report.patchNumber == 0) {
        host.printStatusLine(platform::localized(kNoPatchApplies), StatusColour::Red);
        return kExitNothingPatched;
    }
    if (!report.existingItem.empty())
        host.printStatusLine(localizedWith("An item already bears the patched name, apply would "
                                           "ask to overwrite it: %@",
                                           report.existingItem),
                             std::nullopt);
    std::string patch = std::to_string(report.patchNumber);
    if (report.allAsExpected) {
        host.printStatusLine(localizedWith("Patch %d: every file is as expected", patch),
                             StatusColour::Green);
        return kExitSuccess;
    }
    host.printStatusLine(localizedWith("Patch %d: some files are not as expected", patch),
                         StatusColour::Red);
    return kExitSkippedFiles;
}

} // namespace

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, Terminals terminals) {
    if (isAuthoringCommand(args))
        return runAuthoringCommand(args, out, err);
    ParseResult parsed = parseCommandLine(args);
    if (!parsed.options) {
        err << "korvun-cli: " << parsed.error
            << "\nTry 'korvun-cli --help' for more information.\n";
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

    if (options.command == Command::Rollback)
        return rollback(options, absolutePath(options.target), out, err);

    std::string resources =
        package::locateResources(options.resources.empty() ? "" : absolutePath(options.resources));
    platform::loadLocalization(resources);
    CliHost host(in, out, err, terminals,
                 {options.answerContinue, options.answerOverwrite, options.answerRepair});
    PatchSession session(host, resources);
    if (!session.packageReadable()) {
        err << "korvun-cli: cannot read the patch package: " << unreadablePackageReason(resources)
            << '\n';
        if (options.resources.empty())
            err << "korvun-cli: give --resources DIR, or put the package in a Resources folder "
                   "beside korvun-cli\n";
        return kExitPackageUnreadable;
    }

    std::string target = absolutePath(options.target);
    if (options.command == Command::Apply) {
        if (auto refusal = journalRefusal(target)) {
            err << "korvun-cli: " << *refusal << '\n';
            return kExitNothingPatched;
        }
        session.setKeepBackup(options.keepBackup);
        // A flag answers ahead, without seeing the item: it replaces only one of the same kind.
        session.setOverwriteSameKindOnly(!terminals.interactive());
    }
    if (auto reason = missingReason(target)) {
        err << "korvun-cli: " << target << ": " << *reason << '\n';
        return kExitNothingPatched;
    }

    switch (options.command) {
    case Command::Apply:
        return apply(options, target, session, host, err);
    case Command::Identify: {
        int patch = session.identify(target);
        out << patch << '\n';
        return patch > 0 ? kExitSuccess : kExitNothingPatched;
    }
    case Command::Examine:
        return examine(target, session, host);
    default:
        return kExitUsage;
    }
}

} // namespace korvun::cli
