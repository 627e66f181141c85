// Entries whose payload is a binary delta: applied in process to the working copy, with the
// forks, attributes, containers and the look-ahead of diffs; refused with the file untouched.
#include "RunFixture.h"
#include "formats/BinaryDelta.h"
#include "platform/Process.h"
#include "platform/WorkPool.h"

#include <sys/stat.h>

namespace korvun::testsupport {
namespace {

/// Bytes no text diff can carry: NULs, CRs and no line ends.
Bytes binary(std::size_t size, unsigned seed) {
    Bytes bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 2654435761u + seed) >> (i % 7 == 0 ? 3 : 24));
    return bytes;
}

Bytes delta(const Bytes& from, const Bytes& to) {
    return *formats::makeBinaryDelta(from, to);
}

const Bytes kOldData = binary(50000, 1);
const Bytes kNewData = kOldData.substr(0, 20000) + "\r\ninserted\0\r" + kOldData.substr(20100);
const Bytes kOldFork = binary(3000, 2);
const Bytes kNewFork = "fork head " + kOldFork.substr(100);

struct DeltaCase {
    const char* name;
    bool compressed; ///< the patch's payloads are containers
    bool lookAhead;  ///< entries are prepared on the pool ahead of their turn
    bool withFork;   ///< the file has a resource fork (a sidecar)
    bool patchData;  ///< a data-fork delta
    bool patchFork;  ///< a resource-fork delta (the companion)
};

class DeltaEntries : public RunFixture, public ::testing::WithParamInterface<DeltaCase> {
  protected:
    DeltaEntries() {
        if (!GetParam().lookAhead)
            WorkPool::limitThreads(0);
    }
    ~DeltaEntries() override { WorkPool::limitThreads(std::nullopt); }

    std::string app = makeApp(at("Apps"), "v1\n");
    std::string file = app + "/Contents/MacOS/Demo";
    PatchBuilder& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
};

TEST_P(DeltaEntries, PatchTheForksTheyCarry) {
    const DeltaCase& c = GetParam();
    writeFileWithFork(file, kOldData, c.withFork ? kOldFork : "");
    ::chmod(file.c_str(), 0644);
    if (c.compressed)
        patch.compressed();
    const Bytes oldFork = c.withFork ? kOldFork : "";
    if (c.patchData)
        patch.payload("/Data/Contents/MacOS/Demo", delta(kOldData, kNewData));
    if (c.patchFork)
        patch.payload("/Data/Contents/MacOS/Demo__Korvun", delta(oldFork, kNewFork));
    package::PlistDictionary entry =
        stringDictionary({{"type", c.patchData ? "DataForkCmp" : "RsrcForkCmp"},
                          {"originalPath", "/Contents/MacOS/Demo"},
                          {"newPath", "/Contents/MacOS/Demo"},
                          {"SHA1", c.patchData ? sha1Text(kOldData) : sha1Text(oldFork)}});
    if (c.patchData && c.patchFork)
        entry["ResourceForkSHA1"] = plistString(sha1Text(oldFork));
    // The result's digest, which a delta applied ahead takes as it writes the new bytes.
    if (c.patchData)
        entry["resultSHA1"] = plistString(sha1Text(kNewData));
    entry["filePosixPermissions"] = plistInteger(0755);
    patch.addFile(entry);

    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    EXPECT_TRUE(contents(file) == (c.patchData ? kNewData : kOldData));
    EXPECT_TRUE(forkOf(file) == (c.patchFork ? kNewFork : oldFork));
    const auto attributes = platform::attributes(file);
    ASSERT_TRUE(attributes);
    if (c.patchData) {
        EXPECT_EQ(attributes->permissions, 0755u);
    }
    const std::string line = c.patchData && c.patchFork ? "Data & Rsrc of file : "
                             : c.patchData              ? "Data of file : "
                                                        : "Rsrc of file : ";
    EXPECT_EQ(host.runLog.back(),
              (RecordedLogLine{line + file + " -> patched\n", LogColour::Black}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaEntries,
    ::testing::Values(DeltaCase{"Data", false, false, false, true, false},
                      DeltaCase{"DataAhead", false, true, false, true, false},
                      DeltaCase{"DataAheadWithFork", false, true, true, true, false},
                      DeltaCase{"DataCompressed", true, false, true, true, false},
                      DeltaCase{"DataCompressedAhead", true, true, false, true, false},
                      DeltaCase{"Fork", false, false, true, false, true},
                      DeltaCase{"ForkOfAFileWithout", false, true, false, false, true},
                      DeltaCase{"Both", false, false, true, true, true},
                      DeltaCase{"BothCompressedAhead", true, true, true, true, true}),
    [](const auto& row) { return std::string(row.param.name); });

class RefusedDeltas : public RunFixture, public ::testing::WithParamInterface<bool> {
  protected:
    RefusedDeltas() {
        if (!GetParam())
            WorkPool::limitThreads(0);
    }
    ~RefusedDeltas() override { WorkPool::limitThreads(std::nullopt); }

    std::string app = makeApp(at("Apps"), "v1\n");
    PatchBuilder& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
};

TEST_P(RefusedDeltas, LeaveTheFileExactlyAsItWas) {
    // Unchecked entries: the delta's own digests, and the result's where one is recorded,
    // are all that stands in the way.
    Bytes damaged = delta(kOldData, kNewData);
    damaged[damaged.size() - 20] ^= 0x40;
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Bytes> result; ///< what the entry records as its result's bytes
    };
    const std::vector<Case> cases = {
        {"Damaged", damaged, std::nullopt},
        {"WrongOldFile", delta(binary(50000, 9), kNewData), std::nullopt},
        {"Truncated", delta(kOldData, kNewData).substr(0, 200), std::nullopt},
        {"OtherResult", delta(kOldData, kNewData), kNewData + "x"},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("/Contents/") + c.name;
        writeFileWithFork(app + path, kOldData, kOldFork);
        patch.payload("/Data" + path, c.payload);
        auto entry = stringDictionary(
            {{"type", "DataForkCmp"}, {"originalPath", path}, {"newPath", path}, {"SHA1", "0"}});
        if (c.result)
            entry["resultSHA1"] = plistString(sha1Text(*c.result));
        patch.addFile(entry);
    }
    const auto before = platform::itemIdentity(app + "/Contents/Damaged");

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    std::vector<RecordedLogLine> expected;
    for (const Case& c : cases) {
        const std::string file = app + "/Contents/" + c.name;
        EXPECT_TRUE(contents(file) == kOldData) << c.name;
        EXPECT_TRUE(forkOf(file) == kOldFork) << c.name;
        expected.push_back({"Data of file : " + file + " can't be patched\n", LogColour::Red});
    }
    // The same file, not a copy of it (the journal's second name changes its status time).
    EXPECT_EQ(platform::itemIdentity(app + "/Contents/Damaged")->inode, before->inode);
    EXPECT_EQ(std::vector<RecordedLogLine>(host.runLog.end() - 4, host.runLog.end()), expected);
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 4 files were skipped)");
    EXPECT_TRUE(devLogHas("binary delta is damaged"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDeltas, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Ahead" : "InTurn"; });

// A program that does not know deltas hands them to GNU patch, which must refuse them
// without touching the file.
TEST_F(RunFixture, GnuPatchRefusesADelta) {
    const std::string file = at("file");
    const std::string payload = at("delta");
    writeFileWithFork(file, "line one\nline two\n");
    writeFileWithFork(payload, delta("line one\nline two\n", "line one\nline 2\n"));
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/patch";
    spec.args = {file, payload};
    spec.discardOutput = true;
    spec.mergeErrorIntoOutput = true;
    const platform::ProcessResult result = platform::runProcess(spec);
    ASSERT_TRUE(result.started);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(contents(file), "line one\nline two\n");
}

} // namespace
} // namespace korvun::testsupport
