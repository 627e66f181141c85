#include "authoring/PackageWriterVerify.h"

#include "authoring/PackageWriterTree.h"
#include "package/PackagePaths.h"
#include "platform/FileSystem.h"
#include "run/PatchSession.h"

namespace korvun::package {
namespace {

/// A front end that asks nobody: every question takes the answer that goes no further, and
/// the red lines of the run log are kept to say why a run went wrong.
class SilentHost : public RunHost {
  public:
    Answer ask(const Question& question) override {
        alerts.push_back(question.title + (question.message.empty() ? "" : " " + question.message) +
                         " (answered " + question.buttonText(question.decline) + ")");
        return question.decline;
    }
    void setStatusText(const std::string& text) override { status = text; }
    void setStatusColour(StatusColour) override {}
    void setProgressHidden(bool) override {}
    void setProgressValue(double) override {}
    void appendRunLog(const std::string& line, LogColour colour) override {
        if (colour == LogColour::Red)
            redLines.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
    }

    std::string status;
    std::vector<std::string> alerts;
    std::vector<std::string> redLines;
};

} // namespace

std::vector<std::string> identificationProblems(const VerifyRequest& request) {
    SilentHost host;
    PatchSession session(host, request.resources);
    std::vector<std::string> problems;
    const int forOld = session.identify(request.oldPath);
    if (forOld != request.patchNumber)
        problems.push_back(request.oldPath + " is identified as patch " + std::to_string(forOld) +
                           ", not " + std::to_string(request.patchNumber));
    const int forNew = session.identify(request.newPath);
    if (forNew != 0)
        problems.push_back(request.newPath + " is identified as patch " + std::to_string(forNew) +
                           ": the chain would not end at it");
    return problems;
}

std::vector<std::string> runProblems(const VerifyRequest& request, platform::TempFolder& temp) {
    const std::string root = temp.uniquePath("verify");
    std::string work = root;
    for (int depth = 1; depth < kVerifiableSpecialDepth; ++depth)
        work += "/" + std::to_string(depth);
    const std::string target =
        platform::appendingPathComponent(work, platform::lastPathComponent(request.oldPath));
    if (!platform::createDirectories(work) || !platform::copyItem(request.oldPath, target))
        return {"cannot copy " + request.oldPath + " into the temporary folder " + temp.path()};

    SilentHost host;
    PatchSession session(host, request.resources);
    TrustPolicy policy;
    policy.honourTargetPins = false;
    policy.trustFiles.clear();
    session.setTrustPolicy(policy);
    const RunOutcome outcome = session.run(target);
    std::vector<std::string> problems;
    if (outcome != RunOutcome::Success) {
        problems.push_back("the patch run on a copy of " + request.oldPath + " did not succeed: " +
                           (host.status.empty() ? "it ended early" : host.status));
        for (const std::string& line : host.redLines)
            problems.push_back("  " + line);
        for (const std::string& alert : host.alerts)
            problems.push_back("  asked: " + alert);
    }
    const std::string result = platform::appendingPathComponent(work, request.nameOfApp);
    for (std::string& difference : itemDifferences(request.newPath, result, request.nameOfApp))
        problems.push_back(std::move(difference));
    for (const auto& [source, newPath] : request.specials)
        if (const auto destination = specialDestination(target, newPath))
            for (std::string& difference : itemDifferences(source, *destination, newPath))
                problems.push_back("special file " + std::move(difference));
    platform::removeItem(root);
    return problems;
}

} // namespace korvun::package
