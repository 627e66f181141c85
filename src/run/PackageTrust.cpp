#include "run/PackageTrust.h"

#include "platform/FileSystem.h"
#include "run/RunText.h"
#include "signing/PackageSignature.h"
#include "signing/Trust.h"

#include <optional>

namespace korvun {
namespace {

bool trustedByPolicy(const TrustPolicy& policy, const signing::PublicKey& key) {
    if (signing::contains(policy.trustedKeys, key))
        return true;
    for (const std::string& list : policy.trustFiles)
        if (signing::contains(signing::readTrustFile(list), key))
            return true;
    return false;
}

/// Why the run must not use the package, or nullopt when it may. *trusted tells whether the
/// signer is trusted.
std::optional<std::string> refusal(const PatchSession::State& state, const std::string& target,
                                   const signing::PackageCheck& check, bool* trusted) {
    *trusted = false;
    if (check.state == signing::PackageState::Altered ||
        check.state == signing::PackageState::Malformed)
        return check.reason;
    const signing::TargetPins pins =
        state.trust.honourTargetPins ? signing::pinnedKeys(target) : signing::TargetPins{};
    const std::string name = platform::lastPathComponent(target);
    if (check.state == signing::PackageState::NotSigned) {
        if (pins.pins)
            return trFill("it is not signed, and %@ accepts only a package signed by its "
                          "publisher's key",
                          {name});
        if (state.trust.requireSignature)
            return tr("it is not signed");
        return std::nullopt;
    }
    // A target that pins keys accepts only those, whatever else is trusted.
    if (pins.pins) {
        *trusted = signing::contains(pins.keys, *check.signer);
        if (!*trusted)
            return trFill("it is not signed by the key that %@ pins", {name});
        return std::nullopt;
    }
    *trusted = trustedByPolicy(state.trust, *check.signer);
    if (!*trusted && state.trust.requireSignature)
        return trFill("it is signed by a key that is not trusted: %@",
                      {signing::describe(*check.signer)});
    return std::nullopt;
}

void refuse(PatchSession::State& state, const std::string& reason) {
    const std::string text = trFill("The patch package cannot be trusted: %@", {reason});
    state.appendLog(text + "\n", LogColour::Red);
    state.host.setProgressHidden(true);
    windowOf(state.host).setLogsButtonHidden(false);
    state.host.setStatusColour(StatusColour::Red);
    state.host.setStatusText(text);
    windowOf(state.host).setDropSymbol(DropSymbol::Blank);
    state.outcome = RunOutcome::PackageUntrusted;
}

} // namespace

bool admitPackage(PatchSession::State& state, const std::string& target) {
    const std::string copy = state.tempPath("package");
    const signing::PackageCheck check = signing::checkPackage(state.package.resources(), copy);
    bool trusted = false;
    if (const auto reason = refusal(state, target, check, &trusted)) {
        if (check.state == signing::PackageState::Intact)
            platform::removeItem(copy);
        refuse(state, *reason);
        return false;
    }
    if (check.state == signing::PackageState::Intact) {
        state.usePackage(copy);
        state.packageLine = trFill(trusted ? "Package signed by %@, a trusted key"
                                           : "Package signed by %@, a key that is not trusted",
                                   {signing::describe(*check.signer)});
    } else {
        state.packageLine = tr("Package not signed");
    }
    state.appendLog(state.packageLine + "\n", LogColour::None);
    return true;
}

} // namespace korvun
