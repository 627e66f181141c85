#include "run/RunDriver.h"

#include "package/PackagePaths.h"
#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "run/DiskSpace.h"
#include "run/Examination.h"
#include "run/Execution.h"
#include "run/Identification.h"
#include "run/PackageTrust.h"
#include "run/ReplaceItem.h"
#include "run/RunText.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvun {
namespace {

void end(PatchSession::State& state, RunOutcome outcome) {
    state.outcome = outcome;
}

void showSkippedReport(PatchSession::State& state, int skipped, const std::string& name) {
    state.host.setProgressHidden(true);
    windowOf(state.host).setLogsButtonHidden(false);
    state.host.setStatusColour(StatusColour::Red);
    state.host.setStatusText(
        trFill("%@ has been patched (but %d files were skipped)", {name, std::to_string(skipped)}));
    windowOf(state.host).setDropSymbol(DropSymbol::Blank);
}

void refuseTarget(PatchSession::State& state) {
    state.host.setProgressHidden(true);
    const std::string text = tr("You can't apply the Patch on this File !");
    state.host.ask({QuestionId::TargetRefused, AlertKind::Informational, text, text, tr("OK"), "",
                    "", Answer::Default});
}

void showNothingPatched(PatchSession::State& state) {
    state.host.setProgressHidden(true);
    windowOf(state.host).setLogsButtonHidden(true);
    state.host.setStatusColour(StatusColour::Red);
    state.host.setStatusText(tr("Nothing has been patched"));
    windowOf(state.host).setDropSymbol(DropSymbol::Blank);
}

/// Nothing changes before the journal can keep what is changed.
bool beginJournal(PatchSession::State& state, const std::string& target) {
    std::string error;
    state.journal = RunJournal::begin(target, &error);
    if (state.journal)
        return true;
    platform::devLog("The run cannot keep a journal: " + error);
    // A folder the user may not write in can still hold a target they may patch: such a run
    // goes on as it always did, without a way back.
    if (!platform::isWritable(platform::deletingLastPathComponent(target))) {
        platform::devLog("The run goes on without a journal: it cannot be rolled back");
        return true;
    }
    state.appendLog(trFill("The run journal cannot be made beside %@\n", {target}), LogColour::Red);
    showNothingPatched(state);
    windowOf(state.host).setLogsButtonHidden(false);
    end(state, RunOutcome::NothingPatched);
    return false;
}

/// The chain's next step after an execution: the item it produced and the patch that applies.
struct NextStep {
    std::string target;
    int patchNumber = 0;
};

/// The item the execution produced, when the package names it.
std::optional<std::string> nextTarget(const ExecutionResult& execution) {
    const auto* description = execution.description ? &*execution.description : nullptr;
    const std::optional<std::string> name =
        execution.kind <= FileKind::ForkedFile
            ? package::textForKey(package::subDictionary(description, "File1"), "name")
            : package::Package::patchedName(description, execution.target);
    if (!name || !isNameInFolder(*name))
        return std::nullopt;
    return platform::appendingPathComponent(platform::deletingLastPathComponent(execution.target),
                                            *name);
}

/// A run stopped by a full or failing disk: it says so, and how the target is put back.
void showStoppedByDisk(PatchSession::State& state, const ExecutionResult& execution) {
    const std::string name = platform::lastPathComponent(execution.target);
    state.appendLog(trFill("Entry %@ could not be written (%@): the run stopped there and "
                           "changed nothing more\n",
                           {execution.stoppedAt, std::strerror(execution.diskFault)}),
                    LogColour::Red);
    state.appendLog(trFill("To put %@ back as it was, run \"korvun-cli rollback %@\", or choose "
                           "\"Roll Back\" when you drop it on the window again\n",
                           {name, execution.target}),
                    LogColour::Red);
    state.host.setProgressHidden(true);
    windowOf(state.host).setLogsButtonHidden(false);
    state.host.setStatusColour(StatusColour::Red);
    state.host.setStatusText(
        trFill("%@ is only partly patched: the disk is full or cannot be written", {name}));
    windowOf(state.host).setDropSymbol(DropSymbol::Blank);
    state.keepPendingJournal = true;
    end(state, RunOutcome::StoppedByDisk);
}

/// The end of an execution: the report, then the next step of the chain or the end of the run.
std::optional<NextStep> endOfExecution(PatchSession::State& state,
                                       const ExecutionResult& execution) {
    if (execution.diskFault != 0) {
        showStoppedByDisk(state, execution);
        return std::nullopt;
    }
    const bool error = execution.checkSHA1 || execution.error;
    const std::string name = platform::lastPathComponent(execution.target);
    if (!stepMayContinue(state, error, execution.skipped, name))
        return std::nullopt;
    if (const auto next = nextTarget(execution)) {
        if (const int patchNumber = applicablePatchNumber(state, *next))
            return NextStep{*next, patchNumber};
    }
    const auto* description = execution.description ? &*execution.description : nullptr;
    const std::string finalPath = platform::appendingPathComponent(
        platform::deletingLastPathComponent(execution.target),
        package::Package::patchedName(description, execution.target).value_or(""));
    state.permissions.endAdministratorRights();
    state.scripts.scriptLauncher(finalPath, state.numberOfPatch, false);
    reportRunOutcome(state, error, execution.skipped, name);
    return std::nullopt;
}

/// One step of the chain; the next one, when the run goes on.
std::optional<NextStep> chainStep(PatchSession::State& state, const std::string& target,
                                  int patchNumber) {
    state.confineTo(target);
    const std::string number = std::to_string(patchNumber);
    if (std::find(state.patchApplied.begin(), state.patchApplied.end(), number) !=
        state.patchApplied.end()) {
        state.host.setProgressHidden(true);
        windowOf(state.host).setLogsButtonHidden(false);
        platform::devLog("There is a loop in the chain of patches !\n");
        reportRunOutcome(state, false, 0, platform::lastPathComponent(target));
        return std::nullopt;
    }
    state.patchApplied.push_back(number);
    state.currentPatch = patchNumber;
    state.host.note({.kind = RunNote::Kind::PatchStarted, .patch = patchNumber, .path = target});

    const std::string patchPlist = package::Package::patchPlistRelativePath(patchNumber);
    const auto description = state.package.readDescription(patchPlist);
    const auto* dictionary = description ? &*description : nullptr;
    const bool decompress = package::switchForKey(dictionary, "Compression");
    const int numberOfFile = package::Package::entryCount(dictionary, "NumberOfFile");
    const int numberOfSpecialFile = package::Package::entryCount(dictionary, "NumberOfSpecialFile");

    if (const auto shortfall = checkDiskSpace(state, target, dictionary, patchPlist, numberOfFile,
                                              numberOfSpecialFile)) {
        const std::string text =
            shortfall->missing > 0
                ? trFill("There is not enough room on the disk: %@ more are needed in %@",
                         {sizeText(shortfall->missing), shortfall->folder})
                : trFill("There is not enough room on the disk for %@ more files in %@",
                         {std::to_string(shortfall->missingItems), shortfall->folder});
        state.appendLog(text + "\n", LogColour::Red);
        showNothingPatched(state);
        state.host.setStatusText(text);
        windowOf(state.host).setLogsButtonHidden(false);
        end(state, RunOutcome::NothingPatched);
        return std::nullopt;
    }
    const ExaminationResult examination =
        examinePatch(state, target, patchPlist, numberOfFile, numberOfSpecialFile);
    bool checkSHA1 = false;
    if (examination == ExaminationResult::Mismatch) {
        state.host.setProgressHidden(true);
        windowOf(state.host).setLogsButtonHidden(false);
        const std::string title = tr("Some of the files won't be patched !");
        const Answer answer = state.host.ask({QuestionId::FilesDiffer, AlertKind::Critical, title,
                                              title, tr("Cancel"), tr("Continue (skip some files)"),
                                              tr("See Logs"), Answer::Default});
        if (answer == Answer::Other) {
            windowOf(state.host).showLogs();
            end(state, RunOutcome::LogsShown);
            return std::nullopt;
        }
        if (answer != Answer::Alternate) {
            end(state, RunOutcome::Cancelled);
            return std::nullopt;
        }
        checkSHA1 = true;
    } else if (examination != ExaminationResult::AllAsExpected) {
        showNothingPatched(state);
        // A refused patch says why in the run log.
        if (examination == ExaminationResult::Refused)
            windowOf(state.host).setLogsButtonHidden(false);
        end(state, RunOutcome::NothingPatched);
        return std::nullopt;
    }
    const auto execution = patchExecuteForFile(state, target, decompress, patchPlist, numberOfFile,
                                               numberOfSpecialFile, checkSHA1);
    state.host.note({.kind = RunNote::Kind::PatchEnded,
                     .patch = patchNumber,
                     .path = nextTarget(execution).value_or(execution.target),
                     .skipped = execution.skipped});
    return endOfExecution(state, execution);
}

} // namespace

bool stepMayContinue(PatchSession::State& state, bool error, int skipped, const std::string& name) {
    if (!error)
        return true;
    showSkippedReport(state, skipped, name);
    end(state, RunOutcome::SkippedFiles);
    return false;
}

bool reportRunOutcome(PatchSession::State& state, bool error, int skipped,
                      const std::string& name) {
    state.host.setProgressHidden(true);
    windowOf(state.host).setLogsButtonHidden(false);
    if (error) {
        showSkippedReport(state, skipped, name);
        end(state, RunOutcome::SkippedFiles);
        return false;
    }
    state.host.setStatusText(trFill("%@ has been successfully patched", {name}));
    state.host.setStatusColour(StatusColour::Green);
    windowOf(state.host).setDropSymbol(DropSymbol::Success);
    end(state, RunOutcome::Success);
    return true;
}

void patchLoop(PatchSession::State& state, const std::string& target, int patchNumber) {
    // Each step hands on the next; the chain is at most NumberOfPatch steps long.
    std::optional<NextStep> step = NextStep{target, patchNumber};
    while (step)
        step = chainStep(state, step->target, step->patchNumber);
}

void patchLaunch(PatchSession::State& state, const std::string& target) {
    state.host.setProgressValue(0.01);
    state.host.setProgressHidden(false);
    state.host.setStatusText("");
    windowOf(state.host).setDropSymbol(DropSymbol::Blank);

    state.confineTo(target);
    if (RunJournal::find(target).state != JournalState::None) {
        state.host.setProgressHidden(true);
        state.host.setStatusColour(StatusColour::Red);
        state.host.setStatusText(trFill("%@ has the journal of an earlier run: roll it back first",
                                        {platform::lastPathComponent(target)}));
        end(state, RunOutcome::JournalPending);
        return;
    }
    if (!admitPackage(state, target))
        return;
    if (!state.package.readMain()) {
        platform::devLog("The package description cannot be read: " +
                         state.package.mainPlistPath());
        refuseTarget(state);
        end(state, RunOutcome::PackageUnreadable);
        return;
    }
    state.numberOfPatch = state.package.numberOfPatch();
    // The journal comes first: the survey's repair on the spot is a change rollback undoes.
    if (!beginJournal(state, target))
        return;
    // The repair's change of mode, like the run's, is made on a file of one name.
    state.permissions.setBeforeRepair([&state](const std::string& path) {
        return separatedFromOtherNames(path, state.journal.get()) &&
               (!state.journal || state.journal->willChangeAttributes(path));
    });
    if (!state.permissions.verifyPermissionsForFiles(target, [&state](const std::string& path) {
            return applicablePatchNumber(state, path);
        })) {
        state.host.setProgressHidden(true);
        end(state, RunOutcome::PermissionsRefused);
        return;
    }
    const int patchNumber = applicablePatchNumber(state, target);
    if (patchNumber == 0) {
        refuseTarget(state);
        end(state, RunOutcome::NoPatchApplies);
        return;
    }
    state.scripts.announce(patchNumber, state.numberOfPatch);
    // The status line named each script as it ran; the report says the rest.
    if (state.scripts.scriptLauncher(target, patchNumber, true) > 0)
        state.host.setStatusText("");
    patchLoop(state, target, patchNumber);
    state.permissions.endAdministratorRights();
}

} // namespace korvun
