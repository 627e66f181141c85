#include "run/PatchManager.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "run/DeltaPatch.h"
#include "run/InProcessPatch.h"

#include <string_view>

namespace korvun {
namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
const char kPatchTool[] = "/usr/bin/patch";

/// An operand that cannot be taken for an option.
std::string asOperand(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

/// A git-style diff that renames or copies its file makes GNU patch write under the name that
/// the diff gives, relative to its working directory, whatever file operand it was given.
bool renamesOrCopiesFiles(const Bytes& diff) {
    bool gitHeader = false;
    bool renameOrCopy = false;
    std::size_t start = 0;
    while (start < diff.size()) {
        std::size_t end = diff.find('\n', start);
        std::string_view line(diff.data() + start,
                              (end == Bytes::npos ? diff.size() : end) - start);
        gitHeader = gitHeader || line.starts_with("diff --git ");
        renameOrCopy = renameOrCopy || line.starts_with("rename from ") ||
                       line.starts_with("rename to ") || line.starts_with("copy from ") ||
                       line.starts_with("copy to ");
        if (end == Bytes::npos)
            break;
        start = end + 1;
    }
    return gitHeader && renameOrCopy;
}

} // namespace

Bytes normalizeLineEnds(const Bytes& bytes) {
    // Most files hold no CR at all: only what follows each one is looked at.
    const std::size_t n = bytes.size();
    Bytes out = bytes;
    for (std::size_t i = bytes.find(kCR); i != Bytes::npos; i = bytes.find(kCR, i)) {
        if (i + 1 == n) {
            out[i] = kLF;
            break;
        }
        if (bytes[i + 1] == kCR || bytes[i + 1] == kLF) {
            out[i] = kLF;
            out[i + 1] = kLF;
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

PatchManager::PatchManager(RunHost* host, std::string resources, platform::TempFolder* temp)
    : host_(host), prebindingManager_(std::move(resources)), temp_(temp) {}

void PatchManager::patchFile(const std::string& file, const std::string& diff, bool decompress,
                             bool unprebind) {
    if (!temp_ || temp_->path().empty()) {
        platform::devLog("Error: no temporary folder for the patch task");
        finished_ = error_ = true;
        return;
    }
    if (unprebind)
        prebindingManager_.unprebindFile(file);
    if (applyDelta(file, diff, decompress) || applyInProcess(file, diff, decompress))
        return;

    // The tool works on a copy in a folder of its own inside the temporary folder, so that what
    // it writes beside the file (.orig, .rej) never lands beside the caller's file. An anchor
    // file keeps that folder from being emptied: after a diff that deletes its file, GNU patch
    // removes every parent folder left empty, the temporary folder included.
    std::string scratch = temp_->uniquePath("patch");
    if (!platform::createDirectories(scratch) ||
        !platform::writeFile(scratch + "/anchor", "", false)) {
        platform::devLog("Error: no temporary folder for the patch task");
        finished_ = error_ = true;
        return;
    }
    std::string workingCopy = scratch + "/file";
    auto original = platform::readFile(file);
    std::optional<Bytes> normalized;
    if (original) {
        normalized = normalizeLineEnds(*original);
        platform::writeFile(workingCopy, *normalized, false);
    }

    std::string diffToApply = diff;
    const std::optional<Bytes>& diffBytes = payload(diff, decompress);
    if (decompress) {
        diffToApply = scratch + "/diff"; // names no file when decompression fails: the tool fails
        if (diffBytes)
            platform::writeFile(diffToApply, *diffBytes, true);
    }

    if (diffBytes && renamesOrCopiesFiles(*diffBytes)) {
        platform::devLog("Error: Patch Task refused a diff that renames or copies files");
        finished_ = error_ = true;
    } else {
        startTask(workingCopy, diffToApply);
    }

    // The file takes what the tool left (normalised, possibly partly patched); a diff that
    // deletes the file, once applied, leaves it empty.
    // A git-style diff can turn the file into a symbolic link: what it points at is not taken.
    auto left = platform::attributes(workingCopy, platform::AttributeLookup::WithoutNames);
    if (left && (left->isSymlink || left->isDirectory)) {
        platform::devLog("Error: Patch Task left something other than a file");
        error_ = true;
    }
    auto result = error_ || !left ? std::optional<Bytes>() : platform::readFile(workingCopy);
    if (!result)
        result = error_ ? std::move(normalized) : Bytes();
    if (result && result != original && !platform::writeFile(file, *result, false))
        reportUnwritten(file);
    platform::removeItem(scratch);
}

const std::optional<Bytes>& PatchManager::payload(const std::string& diff, bool decompress) {
    if (!payloadRead_) {
        payloadRead_ = true;
        payload_ = platform::readFile(diff);
        // A container that does not unpack alerts here, once; GNU patch then fails on it.
        if (decompress)
            payload_ = PayloadCodec(host_).decompress(payload_);
    }
    return payload_;
}

bool PatchManager::applyDelta(const std::string& file, const std::string& diff, bool decompress) {
    // A payload stored as it is is read as it is applied; a compressed one is unpacked whole.
    const auto stored = decompress ? std::nullopt : platform::FileReader::open(diff);
    std::optional<formats::DeltaSource> delta = stored ? deltaInFile(*stored) : std::nullopt;
    if (!delta && decompress) {
        const std::optional<Bytes>& unpacked = payload(diff, decompress);
        if (unpacked && formats::isBinaryDelta(*unpacked))
            delta = formats::deltaInMemory(*unpacked);
    }
    if (!delta)
        return false;
    finished_ = true;
    const formats::DeltaOutcome outcome =
        applyDeltaToFile(file, *delta, temp_->uniquePath("delta"));
    if (outcome != formats::DeltaOutcome::Applied) {
        platform::devLog("Error: binary delta not applied to " + file + ": " +
                         formats::deltaOutcomeText(outcome));
        error_ = true;
    }
    return true;
}

bool PatchManager::applyInProcess(const std::string& file, const std::string& diff,
                                  bool decompress) {
    const auto original = platform::readFile(file);
    const std::optional<Bytes>& diffText = payload(diff, decompress);
    if (!original || !diffText)
        return false;
    auto patched = applyDiffInProcess(normalizeLineEnds(*original), *diffText);
    if (!patched)
        return false;
    if (*patched != *original && !platform::writeFile(file, *patched, false))
        reportUnwritten(file);
    finished_ = true;
    return true;
}

void PatchManager::reportUnwritten(const std::string& file) {
    // The file keeps what it had: a patch that is not in it has not been applied.
    platform::devLog("Error: the patched file could not be written: " + file);
    error_ = true;
}

void PatchManager::startTask(const std::string& file, const std::string& diff) {
    platform::ProcessSpec spec;
    spec.program = kPatchTool;
    spec.args = {asOperand(file), asOperand(diff)};
    // PATCH_GET=0: never check a missing file out of RCS or SCCS.
    spec.environment = {{"PATCH_GET", "0"}};
    spec.mergeErrorIntoOutput = true;
    spec.discardOutput = true;

    platform::ProcessResult result = platform::runProcess(spec);
    finished_ = true;
    if (!result.started) {
        platform::devLog(std::string("Error: could not start ") + kPatchTool + ": " + result.error);
        error_ = true;
        return;
    }
    if (result.signal != 0 || result.exitStatus != 0) {
        int code = result.signal != 0 ? result.signal : result.exitStatus;
        platform::devLog("Error: Patch Task exited with code " + std::to_string(code));
        error_ = true;
    }
}

} // namespace korvun
