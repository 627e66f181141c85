// Signed packages through whole runs: what a run accepts, what it refuses before it touches
// anything, and results checked against the digests their entries record.
#include "run/RunFixture.h"
#include "signing/Manifest.h"
#include "signing/PackageSignature.h"
#include "support/TreeSnapshot.h"

#include <functional>
#include <unistd.h>

namespace korvun::testsupport {
namespace {

using signing::SigningKey;

/// Flips the last byte of a file of the package.
void flipLastByte(const std::string& path) {
    Bytes bytes = platform::readFile(path).value_or("");
    ASSERT_FALSE(bytes.empty()) << path;
    bytes.back() ^= 1;
    ASSERT_TRUE(platform::writeFile(path, bytes, false));
}

struct TrustCase {
    const char* name;
    bool sign = true;
    /// What is done to the package after it was signed.
    std::function<void(const std::string& resources)> alter;
    /// Keys the target pins: "ours", "other", or both for a rotation.
    std::vector<std::string> pins;
    bool requireSignature = false;
    bool trustOurs = false;
    /// Empty: the run is accepted; else the reason of "The patch package cannot be trusted: ".
    std::string refusal;
    std::string firstLine; ///< of the run log, when accepted ("KEY" stands for our key)
};

class SignedRuns : public RunFixture, public ::testing::WithParamInterface<TrustCase> {
  protected:
    SignedRuns() {
        app = makeApp(scratch.path(), "v1\n");
        // Inside the item: the one tree a script may write in.
        marker = app + "/script-ran";
        auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
        patch.nameOfApp("Demo.app");
        patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                        {"originalPath", "/Contents/version"},
                                        {"newPath", "/Contents/version"},
                                        {"SHA1", sha1Text("v1\n")}}));
        patch.dataDiff("/Contents/version", "v1\n", "v2\n");
        patch.addFile(stringDictionary({{"type", "Create"},
                                        {"originalPath", ""},
                                        {"newPath", "/Contents/new"},
                                        {"SHA1", "0"}}));
        patch.createPayload("/Contents/new", "new data\n", "new fork\n");
        const std::string source = "function korvunapplescript(path)\n"
                                   "  local f = assert(io.open(\"" +
                                   marker + "\", \"w\"))\n  f:close()\nend\n";
        writeFileWithFork(patch.folder() + "/Scripts/before.lua", source);
        auto script = stringDictionary({{"Name", "before.lua"}, {"Checksum", sha1Text(source)}});
        script["shouldBeLaunchBeforePatching"] = plistInteger(1);
        patch.set("Script1", plistDictionary(script));
        patch.set("NumberOfScripts", plistInteger(1));
        EXPECT_TRUE(package.write());
    }

    void pin(const std::vector<std::string>& names) {
        package::PlistArray keys;
        for (const std::string& name : names)
            keys.push_back(
                package::PlistValue(signing::oneLine((name == "ours" ? ours : other).publicKey())));
        package::PlistDictionary info;
        info["KorvunPublicKey"] =
            keys.size() == 1 ? keys.front()
                             : package::PlistValue(std::make_shared<package::PlistArray>(keys));
        ASSERT_TRUE(package::writePlistFile(app + "/Contents/Info.plist", info));
    }

    RunOutcome run(const TrustPolicy& policy) {
        PatchSession session(host, resources);
        session.setScriptChildForTests({KORVUN_BINARY_DIR "/src/korvun-script"});
        session.setTrustPolicy(policy);
        return session.run(app);
    }

    std::string app;
    std::string marker;
    SigningKey ours = *SigningKey::generate();
    SigningKey other = *SigningKey::generate();
};

TEST_P(SignedRuns, AreAcceptedOrRefusedBeforeAnythingChanges) {
    const TrustCase& c = GetParam();
    if (!c.pins.empty())
        pin(c.pins);
    if (c.sign) {
        ASSERT_TRUE(signing::signPackage(resources, ours).ok);
    }
    if (c.alter)
        c.alter(resources);
    TrustPolicy policy;
    policy.trustFiles.clear();
    policy.requireSignature = c.requireSignature;
    if (c.trustOurs)
        policy.trustedKeys.push_back(ours.publicKey());
    const auto before = snapshot(scratch.path());

    const RunOutcome outcome = run(policy);

    auto withKey = [this](std::string text) {
        if (const auto at = text.find("KEY"); at != std::string::npos)
            text.replace(at, 3, signing::describe(ours.publicKey()));
        return text;
    };
    if (!c.refusal.empty()) {
        EXPECT_EQ(outcome, RunOutcome::PackageUntrusted);
        EXPECT_EQ(host.statusText, "The patch package cannot be trusted: " + withKey(c.refusal));
        EXPECT_EQ(host.statusColour, StatusColour::Red);
        EXPECT_TRUE(host.alerts.empty());
        EXPECT_EQ(snapshot(scratch.path()), before) << "something changed, or a script ran";
        return;
    }
    EXPECT_EQ(outcome, RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(contents(app + "/Contents/version"), "v2\n");
    EXPECT_EQ(forkOf(app + "/Contents/new"), "new fork\n");
    EXPECT_TRUE(platform::exists(marker));
    ASSERT_FALSE(host.runLog.empty());
    EXPECT_EQ(host.runLog.front().text, withKey(c.firstLine) + "\n");
    // The verified copy went with the run's temporary folder; the package is as it was.
    EXPECT_EQ(signing::checkPackage(resources).state,
              c.sign ? signing::PackageState::Intact : signing::PackageState::NotSigned);
}

TEST_F(SignedRuns, APackageSwappedDuringTheRunCannotSlipIn) {
    ASSERT_TRUE(signing::signPackage(resources, ours).ok);
    PatchSession session(host, resources);
    TrustPolicy policy;
    policy.trustFiles.clear();
    session.setTrustPolicy(policy);
    // The room check comes after the package was checked, before any file is patched: there
    // the package's diff is swapped for another one.
    bool swapped = false;
    session.setFreeSpaceProbe([&](const std::string&) -> std::optional<std::uint64_t> {
        if (!swapped)
            swapped = platform::writeFile(resources + "/Patch1/Data/Contents/version",
                                          makeDiff("v1\n", "evil\n"), false);
        return std::uint64_t(1) << 40;
    });

    EXPECT_EQ(session.run(app), RunOutcome::Success) << host.runLogText();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(contents(app + "/Contents/version"), "v2\n");
}

const std::string kPatch = "/Patch1";
const std::string kData = kPatch + "/Data/Contents";
auto flip(const std::string& relative) {
    return [relative](const std::string& resources) { flipLastByte(resources + relative); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedRuns,
    ::testing::Values(
        TrustCase{.name = "SignedApplies",
                  .firstLine = "Package signed by KEY, a key that is not trusted"},
        TrustCase{.name = "TrustedKeyRequired",
                  .requireSignature = true,
                  .trustOurs = true,
                  .firstLine = "Package signed by KEY, a trusted key"},
        TrustCase{.name = "UnsignedApplies", .sign = false, .firstLine = "Package not signed"},
        TrustCase{.name = "MainPlistByte",
                  .alter = flip("/main.plist"),
                  .refusal = "main.plist was changed"},
        TrustCase{.name = "PatchPlistByte",
                  .alter = flip(kPatch + "/patch.plist"),
                  .refusal = "Patch1/patch.plist was changed"},
        TrustCase{.name = "DiffByte",
                  .alter = flip(kData + "/version"),
                  .refusal = "Patch1/Data/Contents/version was changed"},
        TrustCase{.name = "NewFileByte",
                  .alter = flip(kData + "/new"),
                  .refusal = "Patch1/Data/Contents/new was changed"},
        TrustCase{.name = "SidecarByte",
                  .alter = flip(kData + "/._new"),
                  .refusal = "Patch1/Data/Contents/._new was changed"},
        TrustCase{.name = "ScriptByte",
                  .alter = flip(kPatch + "/Scripts/before.lua"),
                  .refusal = "Patch1/Scripts/before.lua was changed"},
        TrustCase{.name = "FileAdded",
                  .alter =
                      [](const std::string& resources) {
                          ASSERT_TRUE(platform::writeFile(resources + "/Patch1/extra", "x", false));
                      },
                  .refusal = "Patch1/extra was added"},
        TrustCase{.name = "FileRemoved",
                  .alter =
                      [](const std::string& resources) {
                          ASSERT_EQ(::unlink((resources + kData + "/new").c_str()), 0);
                      },
                  .refusal = "Patch1/Data/Contents/new was removed"},
        TrustCase{.name = "SwappedForALink",
                  .alter =
                      [](const std::string& resources) {
                          const std::string diff = resources + kData + "/version";
                          ASSERT_EQ(::rename(diff.c_str(), (diff + ".moved").c_str()), 0);
                          ASSERT_EQ(::symlink("version.moved", diff.c_str()), 0);
                      },
                  .refusal = "Patch1/Data/Contents/version changed in kind"},
        TrustCase{.name = "MalformedSignatureFile",
                  .alter =
                      [](const std::string& resources) {
                          ASSERT_TRUE(platform::writeFile(resources + "/Signature.plist",
                                                          "not a list", false));
                      },
                  .refusal = "its signature file is malformed: Signature.plist is not a property "
                             "list"},
        TrustCase{.name = "PinnedOtherKey",
                  .pins = {"other"},
                  .refusal = "it is not signed by the key that Demo.app pins"},
        TrustCase{.name = "PinnedKeysRotate",
                  .pins = {"other", "ours"},
                  .firstLine = "Package signed by KEY, a trusted key"},
        TrustCase{.name = "PinnedRefusesUnsigned",
                  .sign = false,
                  .pins = {"ours"},
                  .refusal = "it is not signed, and Demo.app accepts only a package signed by its "
                             "publisher's key"},
        TrustCase{.name = "RequiredRefusesUnsigned",
                  .sign = false,
                  .requireSignature = true,
                  .refusal = "it is not signed"},
        TrustCase{.name = "RequiredRefusesUntrusted",
                  .requireSignature = true,
                  .refusal = "it is signed by a key that is not trusted: KEY"}),
    [](const auto& test) { return std::string(test.param.name); });

class ResultDigests : public RunFixture {};

TEST_F(ResultDigests, ADiffAppliedWithFuzzToAnotherFileLeavesItUnchanged) {
    // The author's file, and the user's, which has a line more before the one the diff changes:
    // the diff applies with an offset, to a result the author never had. (SHA1 "0": the file is
    // not examined, so nothing but the result's digest can tell.)
    const Bytes authors = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";
    const Bytes authorsResult = "one\ntwo\nthree\nFOUR\nfive\nsix\nseven\n";
    const Bytes users = "zero\n" + authors;
    struct Row {
        const char* name;
        std::optional<std::string> resultSHA1;
        RunOutcome outcome;
        Bytes after;
    };
    const Row rows[] = {
        {"unchecked", std::nullopt, RunOutcome::Success, "zero\n" + authorsResult},
        {"checked", sha1Text(authorsResult), RunOutcome::SkippedFiles, users},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string app = makeApp(at(row.name), users);
        writeFileWithFork(app + "/Contents/id", "v1\n");
        PackageBuilder builder(at(row.name) + "/Resources");
        auto& patch = builder.patch(1).fingerprint("Contents/id", md5Hex("v1\n"));
        patch.nameOfApp("Demo.app");
        auto entry = stringDictionary({{"type", "DataForkCmp"},
                                       {"originalPath", "/Contents/version"},
                                       {"newPath", "/Contents/version"},
                                       {"SHA1", "0"}});
        if (row.resultSHA1)
            entry["resultSHA1"] = plistString(*row.resultSHA1);
        patch.addFile(entry);
        patch.dataDiff("/Contents/version", authors, authorsResult);
        ASSERT_TRUE(builder.write());
        FakeRunHost rowHost;
        PatchSession session(rowHost, builder.resources());

        EXPECT_EQ(session.run(app), row.outcome) << rowHost.runLogText();
        EXPECT_EQ(contents(app + "/Contents/version"), row.after);
        if (row.outcome == RunOutcome::SkippedFiles) {
            EXPECT_EQ(
                rowHost.runLog.back(),
                (RecordedLogLine{"Data of file : " + app + "/Contents/version can't be patched\n",
                                 LogColour::Red}));
        }
    }
}

} // namespace
} // namespace korvun::testsupport
