#include "tools/PatchManager.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace korvun {
namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
const char kPatchTool[] = "/usr/bin/patch";

/// An operand that cannot be taken for an option.
std::string asOperand(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

} // namespace

Bytes normalizeLineEnds(const Bytes& bytes) {
    const std::size_t n = bytes.size();
    Bytes out(n, '\0');
    std::size_t i = 0;
    while (i + 1 < n) {
        if (bytes[i] == kCR && (bytes[i + 1] == kCR || bytes[i + 1] == kLF)) {
            out[i] = kLF;
            out[i + 1] = kLF;
            i += 2;
        } else {
            out[i] = bytes[i];
            ++i;
        }
    }
    if (i + 1 == n)
        out[i] = bytes[i] == kCR ? kLF : bytes[i];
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

    // The tool works on a copy of its own inside the temporary folder, so that whatever it
    // writes beside the file (.orig, .rej) never lands beside the caller's file.
    std::string workingCopy = temp_->uniquePath("patch");
    auto original = platform::readFile(file);
    std::optional<Bytes> normalized;
    if (original) {
        normalized = normalizeLineEnds(*original);
        platform::writeFile(workingCopy, *normalized, false);
    }

    std::string diffToApply = diff;
    std::string unpackedDiff;
    if (decompress) {
        unpackedDiff = temp_->uniquePath("diff");
        if (auto unpacked = Compress(host_).decompress(platform::readFile(diff)))
            platform::writeFile(unpackedDiff, *unpacked, true);
        diffToApply = unpackedDiff; // names no file when decompression failed: the tool fails
    }

    startTask(workingCopy, diffToApply);

    // The file takes what the tool left (normalised, possibly partly patched).
    auto result = platform::readFile(workingCopy);
    if (!result)
        result = std::move(normalized);
    if (result && result != original)
        platform::writeFile(file, *result, false);
    for (const char* suffix : {"", ".orig", ".rej"})
        platform::removeItem(workingCopy + suffix);
    if (!unpackedDiff.empty())
        platform::removeItem(unpackedDiff);
}

void PatchManager::startTask(const std::string& file, const std::string& diff) {
    platform::ProcessSpec spec;
    spec.program = kPatchTool;
    spec.args = {asOperand(file), asOperand(diff)};
    // PATCH_GET=0: never check a missing file out of RCS or SCCS.
    spec.environment = {{"NSUnbufferedIO", "YES"}, {"PATCH_GET", "0"}};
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
