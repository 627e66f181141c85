// The permission survey before a run, and the restoration of recorded attributes.
#include "permissions/RunPermissions.h"

#include "files/FileOperations.h"
#include "host/RunHost.h"
#include "permissions/FileUnlocker.h"
#include "permissions/OwnerText.h"
#include "permissions/RestoreScope.h"
#include "permissions/SurveyList.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "platform/PathResolution.h"
#include "platform/PrivilegedHelper.h"

#include <cmath>
#include <unordered_map>

namespace korvun {
namespace {

constexpr const char* kRepairTitle = "Korvun need to change permissions for these files :";
constexpr const char* kChangePermissions = "Change Permissions";
constexpr const char* kCancel = "Cancel";
constexpr const char* kPleaseWait = "Changing permissions, please wait ...";
constexpr const char* kError = "Error";
constexpr const char* kOk = "OK";
constexpr const char* kRightsNotGranted = "Administrator rights were not granted: ";

std::string joinLines(const std::vector<std::string>& lines, bool namesOnly) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty())
            text += "\n";
        text += namesOnly ? platform::lastPathComponent(line) : line;
    }
    return text;
}

std::string ownerTextOf(const platform::FileAttributes& attributes) {
    auto name = [](const std::optional<std::string>& text, const auto& id) {
        return text ? *text : (id ? std::to_string(*id) : std::string());
    };
    return name(attributes.ownerName, attributes.ownerId) + ":" +
           name(attributes.groupName, attributes.groupId);
}

/// A value of the record: absent, present with the expected type, or of the wrong type.
template <typename T> struct RecordValue {
    std::optional<T> value;
    bool wrongType = false;
};

RecordValue<platform::Timestamp> dateValue(const package::PlistDictionary& entry,
                                           const std::string& key) {
    const package::PlistValue* value = package::lookup(&entry, key);
    if (!value)
        return {};
    if (const platform::Timestamp* date = value->date())
        return {*date, false};
    return {std::nullopt, true};
}

RecordValue<mode_t> permissionsValue(const package::PlistDictionary& entry) {
    const package::PlistValue* value = package::lookup(&entry, "filePosixPermissions");
    if (!value)
        return {};
    // A number, integer or real (384.0); a real must be whole. NaN fails every comparison.
    double bits = -1;
    if (const std::int64_t* integer = value->integer())
        bits = *integer < 0 || *integer > 07777 ? -1 : double(*integer);
    else if (const double* real = value->real())
        bits = *real == std::trunc(*real) ? *real : -1;
    if (!(bits >= 0 && bits <= 07777))
        return {std::nullopt, true};
    return {static_cast<mode_t>(bits), false};
}

bool executeChown(const std::string& path, const std::string& owner,
                  const Authorization& authorization) {
    if (!authorization)
        return false;
    bool ok = true;
    for (const std::string& item : itemWithSidecar(path))
        ok = ok && authorization->restoreOwner(owner, item);
    return ok;
}

} // namespace

struct RunPermissions::Impl {
    RunHost& host;
    const package::Package& package;
    const FileOperations& files;
    std::shared_ptr<platform::PrivilegedLauncher> launcher;
    std::unique_ptr<FileUnlocker> unlocker;
    std::function<bool(const std::string&)> beforeRepair;
};

RunPermissions::RunPermissions(RunHost& host, const package::Package& package,
                               const FileOperations& files)
    : RunPermissions(host, package, files, platform::systemPrivilegedLauncher()) {}

RunPermissions::RunPermissions(RunHost& host, const package::Package& package,
                               const FileOperations& files,
                               std::shared_ptr<platform::PrivilegedLauncher> launcher)
    : impl_(std::make_unique<Impl>(
          Impl{host, package, files, std::move(launcher), nullptr, nullptr})) {}

RunPermissions::~RunPermissions() = default;

void RunPermissions::setBeforeRepair(std::function<bool(const std::string&)> beforeRepair) {
    impl_->beforeRepair = std::move(beforeRepair);
}

void RunPermissions::setLauncher(std::shared_ptr<platform::PrivilegedLauncher> launcher) {
    impl_->launcher = std::move(launcher);
}

void RunPermissions::endAdministratorRights() {
    if (impl_->unlocker)
        impl_->unlocker->releaseAuthorization();
}

const FileUnlocker* RunPermissions::unlocker() const {
    return impl_->unlocker.get();
}

bool RunPermissions::verifyPermissionsForFiles(
    const std::string& target, const std::function<int(const std::string&)>& identify) {
    std::vector<std::string> surveyList =
        buildSurveyList(target, impl_->files.typeOfFile(target), identify, impl_->package);
    // What is not there is not checked, and asks for no rights: the run reports it later. A
    // folder comes once for every file in it, and is looked at once.
    std::unordered_map<std::string, bool> missing;
    std::erase_if(surveyList, [&missing](const std::string& path) {
        const auto [found, fresh] = missing.try_emplace(path, false);
        if (fresh)
            found->second = !platform::isSymbolicLink(path);
        return found->second;
    });

    impl_->unlocker.reset();
    const std::vector<std::string> restored = filesRestoredWithOwner(target, impl_->package);
    impl_->unlocker = std::make_unique<FileUnlocker>(AuthorizationSource{
        impl_->launcher, platform::HelperScope{target, {}, restored}, impl_->beforeRepair});
    FileUnlocker& unlocker = *impl_->unlocker;

    const std::vector<std::string> repairList = unlocker.survey(surveyList, Access::Write);
    if (repairList.empty())
        return true;

    RunHost& host = impl_->host;
    Question repair{QuestionId::RepairPermissions,
                    AlertKind::Informational,
                    platform::localized(kRepairTitle),
                    joinLines(repairList, true),
                    platform::localized(kChangePermissions),
                    platform::localized(kCancel),
                    "",
                    Answer::Alternate};
    if (host.ask(repair) != Answer::Default)
        return false;

    host.setStatusColour(StatusColour::Black);
    host.setStatusText(platform::localized(kPleaseWait));
    const std::vector<std::string> unrepaired = unlocker.repairAsAdministrator();
    // No owner to restore: the helper's work is done.
    if (restored.empty())
        unlocker.releaseAuthorization();
    host.setStatusText("");
    if (!unrepaired.empty()) {
        // The paths alone do not say that the administrator prompt failed, nor why.
        std::string message = joinLines(unrepaired, false);
        if (const std::string why = impl_->launcher->lastFailure(); !why.empty())
            message += "\n\n" + platform::localized(kRightsNotGranted) + why;
        host.ask({QuestionId::RepairFailed, AlertKind::Informational, platform::localized(kError),
                  message, platform::localized(kOk), "", "", Answer::Default});
        return false;
    }
    return true;
}

bool RunPermissions::recordsAttributes(const package::PlistDictionary& entry) {
    for (const char* key :
         {"fileModificationDate", "fileCreationDate", "filePosixPermissions", "fileOwner"})
        if (package::lookup(&entry, key))
            return true;
    return false;
}

bool RunPermissions::changePermissionsForFile(const std::string& path,
                                              const package::PlistDictionary& entry) {
    // The owner's and group's names are looked up only when the entry names an owner.
    const std::optional<platform::FileAttributes> current =
        platform::attributes(path, platform::AttributeLookup::StatusOnly);
    const RecordValue<platform::Timestamp> modification = dateValue(entry, "fileModificationDate");
    const RecordValue<platform::Timestamp> creation = dateValue(entry, "fileCreationDate");
    const RecordValue<mode_t> permissions = permissionsValue(entry);
    std::optional<std::string> fileOwner = package::textForKey(&entry, "fileOwner");

    bool written = current.has_value() && !modification.wrongType && !creation.wrongType &&
                   !permissions.wrongType;
    if (current && (modification.value || creation.value)) {
        platform::FileAttributes dates;
        dates.modificationDate = modification.value;
        dates.creationDate = creation.value;
        written = platform::changeAttributes(path, dates) && written;
    }
    if (current && permissions.value) {
        platform::FileAttributes mode;
        mode.permissions = permissions.value;
        written = platform::changeAttributes(path, mode) && written;
    }
    if (!current || !fileOwner)
        return written;

    // The owner comes last: once it is someone else's, the user could no longer set the rest.
    const std::string wanted = wantedOwnerText(*fileOwner);
    const std::optional<platform::FileAttributes> named = platform::attributes(path);
    if (ownerTextOf(named ? *named : *current) == wanted)
        return written;
    const FileUnlocker* unlocker = impl_->unlocker.get();
    const bool chowned = executeChown(path, wanted, unlocker ? unlocker->authorization() : nullptr);
    return chowned && written;
}

} // namespace korvun
