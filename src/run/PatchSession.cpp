#include "run/PatchSession.h"

#include "platform/DevLog.h"
#include "platform/Durable.h"
#include "platform/FileSystem.h"
#include "run/Examination.h"
#include "run/Identification.h"
#include "run/RunDriver.h"
#include "run/RunText.h"
#include "run/SessionState.h"
#include "signing/Trust.h"

namespace korvun {

PatchSession::State::State(RunHost& runHost, std::string resourcesFolder)
    : host(runHost), package(std::move(resourcesFolder)),
      files(&runHost, package.resources(), nullptr), prebinding(package.resources()),
      scripts(package), permissions(runHost, package, files), freeSpace(platform::freeSpace),
      freeInodes(platform::freeInodes) {
    // A script may take a while before anything of the target has moved.
    scripts.setScriptStarting([&runHost](const std::string& name) {
        runHost.setStatusText(trFill("Running the script %@...", {name}));
    });
    scripts.setRunLog([this](const std::string& line) { appendLog(line, LogColour::Black); });
}

void PatchSession::State::appendLog(const std::string& line, LogColour colour) {
    log.append(line, colour);
    host.appendRunLog(line, colour);
}

void PatchSession::State::clearLog() {
    log.clear();
    windowOf(host).clearRunLog();
    if (!packageLine.empty())
        appendLog(packageLine + "\n", LogColour::None);
}

void PatchSession::State::usePackage(const std::string& resources) {
    package = package::Package(resources);
    files = FileOperations(&host, resources, temp.get());
    prebinding = PrebindingManager(resources);
}

std::vector<std::string> TrustPolicy::defaultTrustFileList() {
    return signing::defaultTrustFiles();
}

bool PatchSession::State::willReplace(const std::string& path, const std::string& beside) {
    return !journal || journal->willReplace(path, beside);
}

bool PatchSession::State::willChangeAttributes(const std::string& path) {
    return !journal || journal->willChangeAttributes(path);
}

bool PatchSession::State::willRename(const std::string& from, const std::string& to) {
    return !journal || journal->willRename(from, to);
}

bool PatchSession::State::removeItem(const std::string& path) {
    return journal ? journal->remove(path) : files.removeFile(path);
}

std::string PatchSession::State::tempPath(const std::string& hint) {
    return temp->uniquePath(hint);
}

void PatchSession::State::confineTo(const std::string& target) {
    const auto found = platform::attributes(target, platform::AttributeLookup::StatusOnly);
    if (!found || !found->isDirectory || found->isSymlink) {
        targetTree.reset();
        return;
    }
    auto tree = std::make_unique<platform::Confinement>(target, platform::LinksBeneath::Inside);
    targetTree = tree->active() ? std::move(tree) : nullptr;
}

TempScope::TempScope(PatchSession::State& state) : state_(state) {
    if (state_.temp)
        return;
    owner_ = true;
    package_ = std::make_unique<platform::Confinement>(
        platform::expandTilde(state_.package.resources()), platform::LinksBeneath::None);
    state_.temp = std::make_unique<platform::TempFolder>();
    if (state_.temp->path().empty())
        platform::devLog("The run's temporary folder cannot be made");
    state_.files.setTemp(state_.temp.get());
}

TempScope::~TempScope() {
    if (!owner_)
        return;
    state_.files.setTemp(nullptr);
    state_.temp.reset();
}

bool TempScope::ready() const {
    return state_.temp && !state_.temp->path().empty();
}

namespace {

/// The target as the run compares it with the paths it builds: the item it names (a link is
/// followed once, here), without trailing slashes, so that "Demo.app/" is never taken for
/// another item than Demo.app itself.
std::string normalizedTarget(const std::string& target) {
    return chosenItem(target);
}

} // namespace

PatchSession::PatchSession(RunHost& host, std::string resources)
    : state_(std::make_unique<State>(host, std::move(resources))) {}

PatchSession::~PatchSession() = default;

RunOutcome PatchSession::run(const std::string& target) {
    auto& state = *state_;
    state.packageLine.clear();
    state.clearLog();
    state.patchApplied.clear();
    state.installed.clear();
    state.files.digests().clear();
    state.outcome = RunOutcome::NotRun;
    state.examineOnly = false;
    state.host.setProgressHidden(false);
    TempScope scope(state);
    if (!scope.ready()) {
        state.host.setProgressHidden(true);
        state.host.setStatusColour(StatusColour::Red);
        state.host.setStatusText(tr("Nothing has been patched"));
        state.outcome = RunOutcome::NothingPatched;
        return state.outcome;
    }
    state.keepPendingJournal = false;
    const std::string resources = state.package.resources();
    patchLaunch(state, normalizedTarget(target));
    if (state.journal && !state.keepPendingJournal) {
        state.journal->finish(state.keepBackup);
    }
    state.journal.reset();
    state.targetTree.reset();
    // The verified copy goes with the run's temporary folder.
    if (state.package.resources() != resources)
        state.usePackage(resources);
    state.packageLine.clear();
    return state.outcome;
}

int PatchSession::identify(const std::string& target) {
    auto& state = *state_;
    TempScope scope(state);
    if (!scope.ready())
        return 0;
    state.numberOfPatch = state.package.numberOfPatch();
    return applicablePatchNumber(state, normalizedTarget(target));
}

ExaminationReport PatchSession::examine(const std::string& chosen) {
    auto& state = *state_;
    const std::string target = normalizedTarget(chosen);
    ExaminationReport report;
    state.clearLog();
    TempScope scope(state);
    if (!scope.ready())
        return report;
    state.numberOfPatch = state.package.numberOfPatch();
    report.patchNumber = applicablePatchNumber(state, target);
    if (report.patchNumber == 0)
        return report;

    const std::string patchPlist = package::Package::patchPlistRelativePath(report.patchNumber);
    const auto description = state.package.readDescription(patchPlist);
    const auto* dictionary = description ? &*description : nullptr;
    state.examineOnly = true;
    state.currentPatch = report.patchNumber;
    state.wouldOverwrite.clear();
    const ExaminationResult outcome = examinePatch(
        state, target, patchPlist, package::Package::entryCount(dictionary, "NumberOfFile"),
        package::Package::entryCount(dictionary, "NumberOfSpecialFile"));
    state.examineOnly = false;
    state.host.setProgressHidden(true);
    report.allAsExpected = outcome == ExaminationResult::AllAsExpected;
    report.existingItem = state.wouldOverwrite;
    return report;
}

void PatchSession::setFreeSpaceProbe(
    std::function<std::optional<std::uint64_t>(const std::string&)> probe) {
    state_->freeSpace = probe ? std::move(probe) : platform::freeSpace;
}

void PatchSession::setFreeInodesProbe(
    std::function<std::optional<std::uint64_t>(const std::string&)> probe) {
    state_->freeInodes = probe ? std::move(probe) : platform::freeInodes;
}

void PatchSession::setKeepBackup(bool keep) {
    state_->keepBackup = keep;
}

void PatchSession::setOverwriteSameKindOnly(bool sameKindOnly) {
    state_->overwriteSameKindOnly = sameKindOnly;
}

void PatchSession::setTrustPolicy(TrustPolicy policy) {
    state_->trust = std::move(policy);
}

void PatchSession::setScriptsDisabled(bool disabled) {
    state_->scripts.setDisabled(disabled);
}

void PatchSession::setScriptChildForTests(ScriptChildSettings settings) {
    state_->scripts.setChildSettings(std::move(settings));
}

void PatchSession::setPrivilegedLauncherForTests(
    std::shared_ptr<platform::PrivilegedLauncher> launcher) {
    state_->permissions.setLauncher(std::move(launcher));
}

bool PatchSession::packageReadable() const {
    return state_->package.readMain().has_value();
}

const RunLog& PatchSession::runLog() const {
    return state_->log;
}

RunOutcome PatchSession::lastOutcome() const {
    return state_->outcome;
}

const std::string& PatchSession::resources() const {
    return state_->package.resources();
}

} // namespace korvun
