#include "run/Examination.h"

#include "platform/FileSystem.h"
#include "run/PackagePaths.h"
#include "run/RunText.h"
#include "tools/Digest.h"

#include <algorithm>
#include <filesystem>

namespace korvun {
namespace {

/// A copy of the file, or of the fork's bytes as a plain file, in the run's temporary folder.
std::optional<std::string> temporaryCopy(PatchSession::State& state, const std::string& path) {
    const std::string copy = state.tempPath("sha1");
    if (platform::forkOwnerPath(path)) {
        const auto fork = platform::readFile(path);
        if (!fork || !platform::writeFile(copy, *fork, false))
            return std::nullopt;
    } else if (!platform::copyItem(path, copy)) {
        return std::nullopt;
    }
    return copy;
}

std::string lexicallyNormal(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

/// The overwrite question: false when the user declined.
bool overwriteQuestion(PatchSession::State& state, const std::string& target,
                       const std::optional<std::string>& nameOfApp) {
    if (!nameOfApp || !isNameInFolder(*nameOfApp))
        return true;
    const std::string destination =
        platform::appendingPathComponent(platform::deletingLastPathComponent(target), *nameOfApp);
    // "./Demo.app" or "Demo.app/." is the target itself, which the question would remove.
    if (lexicallyNormal(destination) == lexicallyNormal(target) || !platform::exists(destination))
        return true;
    if (state.examineOnly) {
        state.wouldOverwrite = destination;
        return true;
    }
    const std::string title =
        tr("There is already a file with the name of the patched application in this path !");
    const int answer =
        state.host.alert(AlertKind::Informational, title, tr("Do you want to overwrite it ?"),
                         tr("Cancel"), tr("Overwrite"), "");
    if (answer == kAlertDefault)
        return false;
    if (answer == kAlertAlternate)
        state.files.removeFile(destination);
    return true;
}

std::string examinedPath(const std::string& target, const std::string& originalPath,
                         const std::string& type, const std::string& newPath) {
    std::string path = originalPath == "." ? target : target + originalPath;
    if (type == "RsrcForkCmp")
        path = platform::resourceForkPath(path);
    else if (type == "Create")
        path = platform::appendingPathComponent(path, newPath);
    return path;
}

} // namespace

double passProgress(double base, int i, int total) {
    if (total <= 0)
        return base + 50;
    return base + std::clamp((50 * i) / total, 0, 50);
}

std::optional<std::string> getValidSHA1FromSHA1Data(const std::optional<std::string>& recorded) {
    if (!recorded)
        return std::nullopt;
    std::string compact;
    for (char c : *recorded) {
        if (c != ' ')
            compact += c;
    }
    if (compact.size() < 2)
        return std::nullopt;
    return compact.substr(1, compact.size() - 2);
}

bool digestMatches(const std::string& sha1, const std::optional<std::string>& recorded) {
    const auto normalized = getValidSHA1FromSHA1Data(recorded);
    return normalized && *normalized == sha1;
}

std::string generateSHA1ForFile(PatchSession::State& state, const std::string& path,
                                bool unprebind) {
    std::string source = platform::expandTilde(path);
    if (unprebind) {
        const auto copy = temporaryCopy(state, source);
        if (!copy)
            return sha1Hex({});
        state.prebinding.unprebindFile(*copy);
        source = *copy;
    }
    return sha1HexOfFile(source).value_or(sha1Hex({}));
}

int generateLogForFile(PatchSession::State& state, const std::string& target,
                       const std::string& patchPlist, int numberOfFile, int numberOfSpecialFile) {
    state.host.setProgressHidden(false);
    const auto description = state.package.readDescription(patchPlist);
    const auto* dictionary = description ? &*description : nullptr;
    if (!overwriteQuestion(state, target, package::textForKey(dictionary, "nameOfApp")))
        return kExaminationDeclined;

    int result = kExaminationAllAsExpected;
    const int total = numberOfFile + numberOfSpecialFile;
    for (int i = 1; i <= numberOfFile; ++i) {
        state.host.setProgressValue(passProgress(0, i, total));
        const auto* entry = package::subDictionary(dictionary, package::numberedKey("File", i));
        const std::string type = package::textForKey(entry, "type").value_or("");
        const std::string originalPath = package::textForKey(entry, "originalPath").value_or("");
        const std::string newPath = package::textForKey(entry, "newPath").value_or("");
        const auto recorded = package::textForKey(entry, "SHA1");

        if (recorded && *recorded == "0") {
            const std::string& named = type == "Create" ? newPath : originalPath;
            state.appendLog(trFill("Examining File : %@  -> OK\n", {named}), LogColour::Black);
            continue;
        }
        const bool unprebind = state.prebindIt && originalPath != "." && type != "RsrcForkCmp";
        const std::string sha1 = generateSHA1ForFile(
            state, examinedPath(target, originalPath, type, newPath), unprebind);
        if (digestMatches(sha1, recorded)) {
            state.appendLog(trFill("Examining File : %@  -> OK\n", {originalPath}),
                            LogColour::Black);
        } else {
            state.appendLog(trFill("Examining File : %@  -> SHA1 Error\n", {originalPath}),
                            LogColour::Red);
            result = kExaminationMismatch;
        }
    }
    for (int k = numberOfFile + 1; k <= total; ++k)
        state.host.setProgressValue(passProgress(0, k, total));
    return result;
}

} // namespace korvun
