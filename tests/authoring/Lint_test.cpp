// Lint on packages the builder wrote and then broken one way each: every break is reported
// where the run would meet it, and only a clean package passes.
#include "authoring/Lint.h"
#include "authoring/PackageWriter.h"
#include "formats/BinaryDelta.h"
#include "package/Package.h"
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace korvun::package {
namespace {

Bytes text(int lines) {
    Bytes out;
    for (int i = 0; i < lines; ++i)
        out += "line " + std::to_string(i) + "\n";
    return out;
}

struct Break {
    const char* name;
    std::function<void(PlistDictionary& patch, const std::string& folder)> apply;
    std::string where; ///< empty: the run never meets the break, and the package stays clean
    std::string what;  ///< a part of the finding
};

PlistDictionary& entry(PlistDictionary& patch, const std::string& key) {
    return const_cast<PlistDictionary&>(*patch.at(key).dictionary());
}

/// The entry of the patch whose type is given.
std::string entryOfType(const PlistDictionary& patch, const std::string& type) {
    for (int i = 1; i <= intForKey(&patch, "NumberOfFile"); ++i)
        if (textForKey(subDictionary(&patch, numberedKey("File", i)), "type") == type)
            return numberedKey("File", i);
    return "?";
}

class LintTest : public ::testing::TestWithParam<Break> {
  protected:
    void SetUp() override {
        const std::string one = scratch.path() + "/v1/Demo.app";
        const std::string two = scratch.path() + "/v2/Demo.app";
        ASSERT_TRUE(platform::createDirectories(one + "/Contents"));
        ASSERT_TRUE(platform::createDirectories(two + "/Contents"));
        ASSERT_TRUE(platform::writeFile(one + "/Contents/Info.plist", text(40)));
        ASSERT_TRUE(platform::writeFile(two + "/Contents/Info.plist", text(41)));
        ASSERT_TRUE(platform::writeFile(one + "/gone", "gone\n"));
        ASSERT_TRUE(platform::writeFile(two + "/new", "new\n"));
        ASSERT_TRUE(platform::writeFile(scratch.path() + "/readme", "read me\n"));
        BuildOptions options;
        options.oldPath = one;
        options.newPath = two;
        options.resources = resources;
        options.specials = {{scratch.path() + "/readme", "@/Read Me"}};
        ASSERT_TRUE(buildPatch(options).ok);
    }

    platform::TempFolder scratch;
    std::string resources = scratch.path() + "/Resources";
};

TEST_P(LintTest, ReportsTheBreak) {
    ASSERT_TRUE(lintPackage(resources).clean());
    const Break& row = GetParam();
    auto patch = *Package(resources).readPatch(1);
    row.apply(patch, resources + "/Patch1");
    ASSERT_TRUE(writePlistFile(resources + "/Patch1/patch.plist", patch));
    const LintReport report = lintPackage(resources);
    if (row.where.empty()) {
        EXPECT_TRUE(report.clean()) << report.findings.front().what;
        return;
    }
    EXPECT_FALSE(report.clean());
    ASSERT_EQ(report.findings.size(), 1u);
    std::string where = row.where;
    if (where.find("%Create") != std::string::npos)
        where.replace(where.find("%Create"), 7, entryOfType(patch, "Create"));
    if (where.find("%Diff") != std::string::npos)
        where.replace(where.find("%Diff"), 5, entryOfType(patch, "DataForkCmp"));
    EXPECT_EQ(report.findings[0].where, where);
    EXPECT_NE(report.findings[0].what.find(row.what), std::string::npos) << report.findings[0].what;
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LintTest,
    ::testing::Values(Break{"MissingPayload",
                            [](PlistDictionary&, const std::string& folder) {
                                platform::removeItem(folder + "/Data/new");
                            },
                            "Patch1/%Create", "no new file at Patch1/Data/new"},
                      Break{"MissingDiff",
                            [](PlistDictionary&, const std::string& folder) {
                                platform::removeItem(folder + "/Data/Contents/Info.plist");
                            },
                            "Patch1/%Diff", "no diff at Patch1/Data/Contents/Info.plist"},
                      Break{"MissingKey",
                            [](PlistDictionary& patch, const std::string&) {
                                entry(patch, entryOfType(patch, "DataForkCmp")).erase("newPath");
                            },
                            "Patch1/%Diff", "no newPath"},
                      Break{"CountAboveEntries",
                            [](PlistDictionary& patch, const std::string&) {
                                patch["NumberOfFile"] = PlistValue(std::int64_t(4));
                            },
                            "Patch1/File4", "missing (NumberOfFile is 4)"},
                      Break{"CountAboveTheBound",
                            [](PlistDictionary& patch, const std::string&) {
                                patch["NumberOfFile"] = PlistValue(std::int64_t(100001));
                            },
                            "Patch1", "NumberOfFile is 100001, above 100000: the patch is refused"},
                      Break{"NegativeCountRunsNoEntry",
                            [](PlistDictionary& patch, const std::string& folder) {
                                patch["NumberOfFile"] = PlistValue(std::int64_t(-3));
                                platform::removeItem(folder + "/Data/new");
                            },
                            "", ""},
                      Break{"DigestThatCannotNormalise",
                            [](PlistDictionary& patch, const std::string&) {
                                entry(patch, entryOfType(patch, "DataForkCmp"))["SHA1"] =
                                    PlistValue(std::string("<ABCDEF>"));
                            },
                            "Patch1/%Diff", "SHA1 \"<ABCDEF>\" is not a digest text"},
                      Break{"ResultDigestThatCannotNormalise",
                            [](PlistDictionary& patch, const std::string&) {
                                entry(patch, entryOfType(patch, "DataForkCmp"))["resultSHA1"] =
                                    PlistValue(std::string("<1234>"));
                            },
                            "Patch1/%Diff", "resultSHA1 \"<1234>\" is not a digest text"},
                      Break{"PathThatClimbsOut",
                            [](PlistDictionary& patch, const std::string&) {
                                entry(patch, entryOfType(patch, "Create"))["newPath"] =
                                    PlistValue(std::string("/../../etc/passwd"));
                            },
                            "Patch1/%Create", "leads outside its folder"},
                      Break{"SpecialThatClimbsOut",
                            [](PlistDictionary& patch, const std::string&) {
                                entry(patch, "Special1")["newPath"] =
                                    PlistValue(std::string("@/../x"));
                            },
                            "Patch1/Special1", "leads nowhere a patch may write"},
                      Break{"NotADiff",
                            [](PlistDictionary&, const std::string& folder) {
                                platform::writeFile(folder + "/Data/Contents/Info.plist",
                                                    "garbage\n");
                            },
                            "Patch1/%Diff", "holds no diff"},
                      Break{"DamagedDeltaHeader",
                            [](PlistDictionary&, const std::string& folder) {
                                Bytes delta = *formats::makeBinaryDelta(text(40), text(41));
                                delta[64] = 9; // a version no applier knows
                                platform::writeFile(folder + "/Data/Contents/Info.plist", delta);
                            },
                            "Patch1/%Diff", "holds a binary delta that cannot be applied"},
                      Break{"BrokenContainer",
                            [](PlistDictionary& patch, const std::string&) {
                                patch["Compression"] = PlistValue(std::string("YES"));
                                patch.erase(entryOfType(patch, "Create"));
                                patch["NumberOfFile"] = PlistValue(std::int64_t(2));
                            },
                            "Patch1/%Diff", "not a payload container"},
                      Break{"UpperCaseFingerprint",
                            [](PlistDictionary& patch, const std::string&) {
                                patch["md5Checksum"] = PlistValue(std::string(32, 'A'));
                            },
                            "Patch1", "is not 32 lower-case hex digits"}),
    [](const auto& row) { return std::string(row.param.name); });

/// One long line of words, which only a delta carries well.
Bytes minified(unsigned seed, int words) {
    Bytes out;
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += "w" + std::to_string(seed >> 12) + ",";
    }
    return out;
}

/// A package whose patch carries two files in a shared delta, broken one way per row.
class LintSharedDelta : public ::testing::TestWithParam<Break> {
  protected:
    void SetUp() override {
        const std::string one = scratch.path() + "/v1/Demo.app";
        const std::string two = scratch.path() + "/v2/Demo.app";
        for (const char* name : {"/a.js", "/b.js"}) {
            const Bytes before = minified(name[1], 3000);
            Bytes after = before;
            after.insert(after.size() / 2, "added,");
            ASSERT_TRUE(platform::createDirectories(one + "/Contents"));
            ASSERT_TRUE(platform::createDirectories(two + "/Contents"));
            ASSERT_TRUE(platform::writeFile(one + name, before));
            ASSERT_TRUE(platform::writeFile(two + name, after));
        }
        ASSERT_TRUE(platform::writeFile(one + "/Contents/Info.plist", text(40)));
        ASSERT_TRUE(platform::writeFile(two + "/Contents/Info.plist", text(41)));
        BuildOptions options;
        options.oldPath = one;
        options.newPath = two;
        options.resources = resources;
        ASSERT_TRUE(buildPatch(options).ok);
    }

    platform::TempFolder scratch;
    std::string resources = scratch.path() + "/Resources";
};

/// The entry whose newPath is given.
std::string entryAt(const PlistDictionary& patch, const std::string& newPath) {
    for (int i = 1; i <= intForKey(&patch, "NumberOfFile"); ++i)
        if (textForKey(subDictionary(&patch, numberedKey("File", i)), "newPath") == newPath)
            return numberedKey("File", i);
    return "?";
}

TEST_P(LintSharedDelta, ReportsTheBreak) {
    ASSERT_TRUE(lintPackage(resources).clean());
    auto patch = *Package(resources).readPatch(1);
    ASSERT_TRUE(lookup(subDictionary(&patch, entryAt(patch, "/a.js")), "sharedDeltaPart"));
    const Break& row = GetParam();
    row.apply(patch, resources + "/Patch1");
    ASSERT_TRUE(writePlistFile(resources + "/Patch1/patch.plist", patch));
    const LintReport report = lintPackage(resources);
    std::string where = row.where;
    if (where.find("%A") != std::string::npos)
        where.replace(where.find("%A"), 2, entryAt(patch, "/a.js"));
    // A part out of place leaves another unnamed: each is a finding of its own.
    EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), [&](const auto& f) {
        return f.where == where && f.what.find(row.what) != std::string::npos;
    })) << (report.findings.empty() ? "clean" : report.findings[0].what);
}

void setPart(PlistDictionary& patch, const std::string& newPath, std::int64_t part) {
    entry(patch, entryAt(patch, newPath))["sharedDeltaPart"] = PlistValue(part);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LintSharedDelta,
    ::testing::Values(
        Break{"PartOutOfRange",
              [](PlistDictionary& patch, const std::string&) { setPart(patch, "/a.js", 9); },
              "Patch1/%A", "part 9 of the shared delta does not exist"},
        Break{"PartClaimedTwice",
              [](PlistDictionary& patch, const std::string&) {
                  setPart(patch, "/a.js", 1);
                  setPart(patch, "/b.js", 1);
              },
              "Patch1", "part 2 of the shared delta is named by 0 entries"},
        Break{"PartWithoutADigest",
              [](PlistDictionary& patch, const std::string&) {
                  entry(patch, entryAt(patch, "/a.js"))["SHA1"] = PlistValue(std::string("0"));
              },
              "Patch1/%A", "the part is skipped whenever another part's file is not"},
        Break{"PartThatIsNoNumber",
              [](PlistDictionary& patch, const std::string&) { setPart(patch, "/a.js", 0); },
              "Patch1/%A", "is not a part number"},
        Break{"MissingSharedDelta",
              [](PlistDictionary&, const std::string& folder) {
                  platform::removeItem(folder + "/SharedDelta");
              },
              "Patch1", "no shared delta at Patch1/SharedDelta"},
        Break{"DeltaOfOneFile",
              [](PlistDictionary&, const std::string& folder) {
                  platform::writeFile(folder + "/SharedDelta",
                                      *formats::makeBinaryDelta(text(40), text(41)));
              },
              "Patch1", "it has no part table"},
        Break{"DamagedPartTable",
              [](PlistDictionary&, const std::string& folder) {
                  Bytes delta = *platform::readFile(folder + "/SharedDelta");
                  delta[formats::kDeltaHeaderSize + 36] ^= 1; // the first part's old size
                  platform::writeFile(folder + "/SharedDelta", delta);
              },
              "Patch1", "the binary delta is damaged"},
        // Only the delta's own digest shows a damaged stream before it is applied.
        Break{"DamagedStream",
              [](PlistDictionary&, const std::string& folder) {
                  Bytes delta = *platform::readFile(folder + "/SharedDelta");
                  delta.back() ^= 1;
                  platform::writeFile(folder + "/SharedDelta", delta);
              },
              "Patch1", "the binary delta is damaged"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LintTest, HugeCountsAreReportedAtOnce) {
    auto patch = *Package(resources).readPatch(1);
    patch["NumberOfFile"] = PlistValue(std::int64_t(2000000000));
    ASSERT_TRUE(writePlistFile(resources + "/Patch1/patch.plist", patch));
    auto main = *Package(resources).readMain();
    main["NumberOfPatch"] = PlistValue(std::int64_t(2000000000));
    ASSERT_TRUE(writePlistFile(resources + "/main.plist", main));
    const LintReport report = lintPackage(resources);
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_EQ(report.findings[0].where, "Patch1");
    EXPECT_EQ(report.findings[0].what, "NumberOfFile is 2000000000, above 100000: the patch is "
                                       "refused");
    EXPECT_EQ(report.findings[1].what, "missing (NumberOfPatch is 2000000000)");
}

TEST(Lint, UnreadableAndEmptyPackages) {
    platform::TempFolder scratch;
    EXPECT_FALSE(lintPackage(scratch.path()).readable);
    ASSERT_TRUE(writePlistFile(scratch.path() + "/main.plist", {}));
    const LintReport report = lintPackage(scratch.path());
    EXPECT_TRUE(report.readable);
    ASSERT_EQ(report.findings.size(), 3u);
    EXPECT_EQ(report.findings[0].what, "NumberOfPatch is 0 or absent: no target can be patched");
    EXPECT_EQ(report.findings[1].what, "no windowTitle");
}

} // namespace
} // namespace korvun::package
