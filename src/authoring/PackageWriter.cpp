#include "authoring/PackageWriter.h"

#include "authoring/PackageWriterEntries.h"
#include "authoring/PackageWriterFingerprint.h"
#include "authoring/PackageWriterTree.h"
#include "authoring/PackageWriterVerify.h"
#include "package/DigestText.h"
#include "package/Package.h"
#include "package/PackagePaths.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace korvun::package {
namespace {

const char kRunnerOwner[] = "NSfileOwnerAccountName:NSfileGroupOwnerAccountName";
const char kToolRelative[] = "/tools/redo_prebinding/redo_prebinding";

class Build {
  public:
    explicit Build(const BuildOptions& options) : options_(options), package_(options.resources) {}
    BuildReport run();

  private:
    bool fail(std::string error) {
        report_.error = std::move(error);
        return false;
    }
    bool checkInputs();
    bool prepareToolResources();
    bool writeSpecials(PlistDictionary& description, VerifyRequest& request);
    bool writeScripts(PlistDictionary& description);
    bool writeDescription(const EntryPlan& plan, const Fingerprint& fingerprint);
    std::optional<PlistDictionary> mainDescription() const;
    bool prepareProofPackage(const PlistDictionary& main);
    bool commit(const PlistDictionary& main);

    const BuildOptions& options_;
    Package package_;
    BuildReport report_;
    platform::TempFolder temp_;
    bool singleFile_ = false;
    std::string staging_;
    std::string toolResources_; ///< a package folder of the temporary folder, for the proof
    PlistDictionary description_;
    VerifyRequest request_;
};

std::string withoutLeadingSlashes(std::string path) {
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    return path;
}

bool usedEarlier(const FingerprintChoice& choice, const std::string& file) {
    for (const Fingerprint& other : choice.earlier)
        if (withoutLeadingSlashes(other.fileToChecksum) == withoutLeadingSlashes(file))
            return true;
    return false;
}

/// A file the other patches are identified by comes first: only then can the builder tell that
/// the new fingerprint matches none of the versions they patch.
void preferEarlierDesignatedFiles(FingerprintChoice& choice) {
    std::stable_partition(choice.candidates.begin(), choice.candidates.end(),
                          [&](const std::string& file) { return usedEarlier(choice, file); });
}

bool isFolder(const std::string& path) {
    bool folder = false;
    return platform::exists(path, &folder) && folder;
}

bool Build::checkInputs() {
    for (const std::string* path : {&options_.oldPath, &options_.newPath})
        if (!scanItem(*path))
            return fail(*path + ": No such file or directory");
    const bool oldFolder = isFolder(options_.oldPath);
    if (oldFolder != isFolder(options_.newPath))
        return fail("OLD and NEW must both be folders or both be files");
    singleFile_ = !oldFolder;
    if (!platform::createDirectories(options_.resources))
        return fail(options_.resources + ": the package folder cannot be made");
    if (platform::exists(package_.mainPlistPath()) && !package_.readMain())
        return fail(package_.mainPlistPath() + ": not a property list whose root is a dictionary");
    const int count = package_.numberOfPatch();
    report_.patchNumber = options_.patchNumber > 0 ? options_.patchNumber : count + 1;
    if (report_.patchNumber > count + 1)
        return fail("patch " + std::to_string(report_.patchNumber) + " would leave patch " +
                    std::to_string(count + 1) + " missing: the package has " +
                    std::to_string(count) + " patches");
    if (!options_.owner.empty() && options_.owner != kRunnerOwner &&
        options_.owner.find(':') == std::string::npos)
        return fail("--owner " + options_.owner + ": give user:group");
    if (temp_.path().empty())
        return fail("no temporary folder can be made");
    return true;
}

/// The proof runs against a package in the temporary folder, which holds the prebinding tool.
bool Build::prepareToolResources() {
    toolResources_ = temp_.uniquePath("package");
    if (!platform::createDirectories(toolResources_))
        return fail(toolResources_ + ": cannot be made");
    if (!options_.prebinding) {
        // The package's own tool, for the other patches that fingerprint unprebound copies.
        const std::string packaged = package_.resources() + kToolRelative;
        const std::string tool = toolResources_ + kToolRelative;
        if (platform::exists(packaged) &&
            (!platform::createDirectories(platform::deletingLastPathComponent(tool)) ||
             !platform::copyItem(packaged, tool)))
            return fail(tool + ": the prebinding tool cannot be copied");
        return true;
    }
    if (options_.prebindingTool.empty() || !platform::exists(options_.prebindingTool))
        return fail("--prebinding needs the redo_prebinding tool" +
                    (options_.prebindingTool.empty()
                         ? std::string()
                         : ": " + options_.prebindingTool + ": No such file or directory"));
    const std::string tool = toolResources_ + kToolRelative;
    if (!platform::createDirectories(platform::deletingLastPathComponent(tool)) ||
        !platform::copyItem(options_.prebindingTool, tool))
        return fail(tool + ": the prebinding tool cannot be copied");
    return true;
}

/// Where a special file's destination is written: "@" notation when it lies near the item.
std::string specialNewPath(const FileOperations& files, const std::string& item,
                           const std::string& destination) {
    if (destination.starts_with("@/") || destination.starts_with("~"))
        return destination;
    const std::string folder = platform::deletingLastPathComponent(item);
    if (!destination.starts_with("/"))
        return "@/" + destination;
    const std::string local = files.createLocalPath(destination, item);
    std::size_t ats = 0;
    for (const auto& component : platform::pathComponents(local))
        ats += component == "@" ? 1 : 0;
    // Beside the item or one folder up: the place moves with the item. Further: absolute.
    return local.starts_with("@/") && ats <= 2 && !folder.empty() ? local : destination;
}

bool Build::writeSpecials(PlistDictionary& description, VerifyRequest& request) {
    FileOperations files(nullptr, toolResources_, &temp_);
    int n = 0;
    for (const auto& [source, destination] : options_.specials) {
        if (!scanItem(source))
            return fail("--special " + source + ": No such file or directory");
        const std::string newPath = specialNewPath(files, options_.oldPath, destination);
        if (!specialDestination(options_.oldPath, newPath))
            return fail("--special " + destination +
                        ": the destination leads nowhere a patch "
                        "may write");
        const std::string stored = platform::appendingPathComponent(staging_ + "/Special", newPath);
        if (!platform::createDirectories(platform::deletingLastPathComponent(stored)) ||
            !platform::copyItem(source, stored))
            return fail(stored + ": the special file cannot be copied into the package");
        PlistDictionary entry;
        entry["newPath"] = plistText(newPath);
        description[numberedKey("Special", ++n)] =
            PlistValue(std::make_shared<PlistDictionary>(entry));
        report_.entries.push_back("special  " + newPath);
        if (newPath.starts_with("@/")) {
            std::size_t ats = 0;
            for (const auto& component : platform::pathComponents(newPath))
                ats += component == "@" ? 1 : 0;
            if (ats <= std::size_t(kVerifiableSpecialDepth))
                request.specials.emplace_back(source, newPath);
        }
    }
    description["NumberOfSpecialFile"] = plistInteger(n);
    report_.special = n;
    return true;
}

bool Build::writeScripts(PlistDictionary& description) {
    int n = 0;
    for (const BuildScript& script : options_.scripts) {
        const std::string name = platform::lastPathComponent(script.file);
        const auto bytes = platform::readFile(script.file);
        if (!bytes)
            return fail("--script " + script.file + ": the file cannot be read");
        const std::string stored = staging_ + "/Scripts/" + name;
        if (platform::exists(stored))
            return fail("--script " + script.file + ": two scripts are named " + name);
        if (!platform::createDirectories(staging_ + "/Scripts") ||
            !platform::copyItem(script.file, stored))
            return fail(stored + ": the script cannot be copied into the package");
        PlistDictionary entry;
        entry["Name"] = plistText(name);
        entry["Checksum"] = plistText(digestText(sha1Hex(*bytes)));
        entry["shouldBeLaunchBeforePatching"] = plistInteger(script.beforePatching ? 1 : 0);
        description[numberedKey("Script", ++n)] =
            PlistValue(std::make_shared<PlistDictionary>(entry));
        report_.entries.push_back(std::string("script   ") + name +
                                  (script.beforePatching ? " (before)" : " (after)"));
    }
    if (n > 0)
        description["NumberOfScripts"] = plistInteger(n);
    report_.scripts = n;
    return true;
}

std::optional<PlistDictionary> Build::mainDescription() const {
    PlistDictionary main = package_.readMain().value_or(PlistDictionary{});
    std::string product = platform::lastPathComponent(options_.newPath);
    if (auto dot = product.rfind('.'); dot != std::string::npos && dot > 0)
        product.erase(dot);
    if (!options_.product.empty() || !textForKey(&main, "theApptoPatchName"))
        main["theApptoPatchName"] =
            plistText(options_.product.empty() ? product : options_.product);
    if (!options_.title.empty() || !textForKey(&main, "windowTitle"))
        main["windowTitle"] =
            plistText(options_.title.empty() ? product + " Updater" : options_.title);
    main["NumberOfPatch"] = plistInteger(std::max(package_.numberOfPatch(), report_.patchNumber));
    return main;
}

/// The package the proof runs on: main.plist, every other patch's description, the
/// package-wide scripts and the new patch, whose special files that lie outside the proof's
/// folder are left out: the proof must write nowhere but in the temporary folder.
bool Build::prepareProofPackage(const PlistDictionary& main) {
    bool ok = writePlistFile(toolResources_ + "/main.plist", main);
    for (int n = 1; ok && n <= package_.numberOfPatch(); ++n) {
        const std::string description = package_.patchFolder(n) + "/patch.plist";
        if (n == report_.patchNumber || !platform::exists(description))
            continue;
        const std::string copy = toolResources_ + "/Patch" + std::to_string(n) + "/patch.plist";
        ok = platform::createDirectories(platform::deletingLastPathComponent(copy)) &&
             platform::copyItem(description, copy);
    }
    if (ok && platform::exists(package_.scriptsFolder()))
        ok = platform::copyItem(package_.scriptsFolder(), toolResources_ + "/Scripts");
    const std::string patch = toolResources_ + "/Patch" + std::to_string(report_.patchNumber);
    ok = ok && platform::copyItem(staging_, patch);
    if (!ok)
        return fail(toolResources_ + ": the package for the proof cannot be written");
    PlistDictionary proof = description_;
    int kept = 0;
    for (int j = 1; j <= report_.special; ++j) {
        const auto* entry = subDictionary(&description_, numberedKey("Special", j));
        const auto newPath = textForKey(entry, "newPath").value_or("");
        proof.erase(numberedKey("Special", j));
        bool checked = false;
        for (const auto& special : request_.specials)
            checked = checked || special.second == newPath;
        if (checked)
            proof[numberedKey("Special", ++kept)] = description_.at(numberedKey("Special", j));
        else
            report_.warnings.push_back("special file " + newPath +
                                       " is not part of the proof: it goes outside the item's "
                                       "folder");
    }
    proof["NumberOfSpecialFile"] = plistInteger(kept);
    if (!writePlistFile(patch + "/patch.plist", proof))
        return fail(patch + "/patch.plist: cannot be written");
    return true;
}

bool Build::commit(const PlistDictionary& main) {
    const std::string folder = package_.patchFolder(report_.patchNumber);
    if (platform::exists(folder) && !platform::removeItem(folder))
        return fail(folder + ": the former patch cannot be removed");
    if (!platform::moveItem(staging_, folder))
        return fail(folder + ": the patch cannot be put in place");
    if (options_.prebinding) {
        const std::string tool = package_.resources() + kToolRelative;
        platform::removeItem(tool);
        if (!platform::createDirectories(platform::deletingLastPathComponent(tool)) ||
            !platform::copyItem(options_.prebindingTool, tool))
            return fail(tool + ": the prebinding tool cannot be copied");
    }
    if (!writePlistFile(package_.mainPlistPath(), main))
        return fail(package_.mainPlistPath() + ": cannot be written");
    return true;
}

BuildReport Build::run() {
    if (!checkInputs() || !prepareToolResources())
        return report_;
    staging_ = options_.resources + "/.Patch" + std::to_string(report_.patchNumber) + ".building-" +
               std::to_string(::getpid());
    platform::removeItem(staging_);
    if (!platform::createDirectories(staging_)) {
        fail(staging_ + ": cannot be made");
        return report_;
    }
    struct StagingGuard {
        std::string path;
        ~StagingGuard() { platform::removeItem(path); }
    } guard{staging_};

    FileOperations files(nullptr, toolResources_, &temp_);
    EntryContext context{options_, singleFile_, staging_, toolResources_, temp_, files};
    EntryPlan plan;
    std::string error;
    if (!planFileEntries(context, plan, report_, &error)) {
        fail(error);
        return report_;
    }

    FingerprintChoice choice{options_.oldPath,
                             options_.newPath,
                             singleFile_,
                             options_.prebinding,
                             options_.checksumFile,
                             plan.candidates,
                             recordedFingerprints(package_, report_.patchNumber)};
    preferEarlierDesignatedFiles(choice);
    const auto fingerprint = chooseFingerprint(choice, files, &error);
    if (!fingerprint) {
        fail(error);
        return report_;
    }
    if (!choice.earlier.empty() && !usedEarlier(choice, fingerprint->fileToChecksum))
        report_.warnings.push_back(
            "patch " + std::to_string(report_.patchNumber) + " is identified by " +
            fingerprint->fileToChecksum +
            ", which the other patches do not use: an earlier version whose " +
            fingerprint->fileToChecksum + " is that of " + options_.oldPath +
            " would be taken for it");
    report_.fingerprint = fingerprint->fileToChecksum +
                          (fingerprint->resourceFork ? " (resource fork) " : " ") +
                          fingerprint->md5Checksum;

    description_["fileToChecksum"] = plistText(fingerprint->fileToChecksum);
    description_["md5Checksum"] = plistText(fingerprint->md5Checksum);
    if (fingerprint->resourceFork)
        description_["rsrcToChecksum"] = plistText("1");
    description_["nameOfApp"] = plistText(platform::lastPathComponent(options_.newPath));
    if (auto result = resultFingerprint(choice, *fingerprint, files)) {
        PlistDictionary recorded{{"fileToChecksum", plistText(result->fingerprint.fileToChecksum)},
                                 {"md5Checksum", plistText(result->fingerprint.md5Checksum)}};
        if (result->fingerprint.resourceFork)
            recorded["rsrcToChecksum"] = plistText("1");
        if (!result->version.empty())
            recorded["version"] = plistText(result->version);
        description_[kResultFingerprintKey] =
            PlistValue(std::make_shared<PlistDictionary>(recorded));
    }
    if (options_.prebinding)
        description_["prebindingSupport"] = plistText("YES");
    if (options_.compress)
        description_["Compression"] = plistText("YES");
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        description_[numberedKey("File", int(i) + 1)] =
            PlistValue(std::make_shared<PlistDictionary>(plan.entries[i]));
    description_["NumberOfFile"] = plistInteger(std::int64_t(plan.entries.size()));

    request_ = {toolResources_,
                report_.patchNumber,
                options_.oldPath,
                options_.newPath,
                platform::lastPathComponent(options_.newPath),
                {}};
    if (!writeSpecials(description_, request_) || !writeScripts(description_))
        return report_;
    if (plan.entries.empty() && report_.special == 0) {
        fail("OLD and NEW are the same: there is nothing to patch");
        return report_;
    }
    if (!writePlistFile(staging_ + "/patch.plist", description_)) {
        fail(staging_ + "/patch.plist: cannot be written");
        return report_;
    }

    const auto main = mainDescription();
    if (!prepareProofPackage(*main))
        return report_;
    report_.problems = identificationProblems(request_);
    if (report_.problems.empty() && options_.verify) {
        report_.problems = runProblems(request_, temp_);
        report_.verified = report_.problems.empty();
    }
    if (!report_.problems.empty())
        return report_;

    report_.patchBytes = contentSize(staging_);
    report_.newBytes = contentSize(options_.newPath);
    if (!commit(*main))
        return report_;
    report_.ok = true;
    return report_;
}

} // namespace

BuildReport buildPatch(const BuildOptions& options) {
    const bool packageExisted = platform::exists(options.resources);
    BuildReport report = Build(options).run();
    // A package folder made for a patch that was not written goes again.
    std::error_code error;
    if (!report.ok && !packageExisted && std::filesystem::is_empty(options.resources, error))
        platform::removeItem(options.resources);
    return report;
}

} // namespace korvun::package
