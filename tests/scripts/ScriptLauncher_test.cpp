#include "scripts/ScriptLauncher.h"

#include "formats/ResourceMap.h"
#include "package/Package.h"
#include "package/Plist.h"
#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace korvun {
namespace {

using namespace std::chrono_literals;
using package::PlistDictionary;
using package::PlistValue;

constexpr char kScriptChild[] = KORVUN_BINARY_DIR "/src/korvun-script";
constexpr char kEmptyDigest[] = "<da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709>";

PlistValue dictionaryValue(PlistDictionary dictionary) {
    return PlistValue(std::make_shared<PlistDictionary>(std::move(dictionary)));
}

/// A Script%d entry; before absent leaves shouldBeLaunchBeforePatching out.
PlistDictionary scriptEntry(const std::string& name, std::optional<std::string> checksum,
                            std::optional<std::int64_t> before) {
    PlistDictionary entry;
    entry["Name"] = PlistValue(name);
    if (checksum)
        entry["Checksum"] = PlistValue(*checksum);
    if (before)
        entry["shouldBeLaunchBeforePatching"] = PlistValue(*before);
    return entry;
}

/// NumberOfScripts (the list's size unless given) and its Script%d entries.
PlistDictionary scriptList(const std::vector<PlistDictionary>& entries,
                           std::optional<std::int64_t> count = std::nullopt) {
    PlistDictionary list;
    list["NumberOfScripts"] = PlistValue(count.value_or(std::int64_t(entries.size())));
    for (std::size_t i = 0; i < entries.size(); ++i)
        list[package::numberedKey("Script", int(i) + 1)] = dictionaryValue(entries[i]);
    return list;
}

class ScriptLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvun-scripts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        resources_ = root_ + "/Resources";
        // Scripts may write beneath the item being patched, and nowhere else.
        target_ = root_ + "/Demo.app";
        marker_ = target_ + "/marker";
        ASSERT_TRUE(platform::createDirectories(target_));
        package_ = package::Package(resources_);
        ASSERT_TRUE(platform::createDirectories(resources_ + "/Scripts"));
        platform::setDevLogSink([this](const std::string& line) {
            // A kernel without Landlock says so for every script; nothing else differs.
            if (line.find("runs unconfined") == std::string::npos)
                log_.push_back(line);
        });
    }
    void TearDown() override {
        platform::setDevLogSink(nullptr);
        platform::removeItem(root_);
    }

    /// A script whose handler appends "LABEL PATH" as a line to the marker file.
    Bytes markerScript(const std::string& label) const {
        return "local marker = [[" + marker_ +
               "]]\n"
               "function korvunapplescript(path)\n"
               "  local f = assert(io.open(marker, 'a'))\n"
               "  f:write('" +
               label + " ' .. path .. '\\n')\n  f:close()\nend\n";
    }
    std::string markerText() const { return platform::readFile(marker_).value_or(""); }

    /// Writes a script file in Patch<n>/Scripts (n 0: Resources/Scripts).
    std::string writeScript(int patch, const std::string& name, const Bytes& data,
                            std::uint32_t type = 0) {
        const std::string folder =
            resources_ + (patch ? "/Patch" + std::to_string(patch) + "/Scripts" : "/Scripts");
        EXPECT_TRUE(platform::createDirectories(folder));
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(platform::writeFile(path, data));
        if (type) {
            EXPECT_TRUE(platform::writeFinderInfo(path, {type, 0, 0}));
        }
        return path;
    }
    /// A marker script with its entry, its checksum as the package records it.
    PlistDictionary markerEntry(int patch, const std::string& label,
                                std::optional<std::int64_t> before) {
        const std::string path = writeScript(patch, label, markerScript(label));
        return scriptEntry(label, ScriptLauncher::getSHA1FromScript(path), before);
    }

    void writePatch(int n, const PlistDictionary& scripts) {
        ASSERT_TRUE(platform::createDirectories(resources_ + "/Patch" + std::to_string(n)));
        ASSERT_TRUE(package::writePlistFile(
            resources_ + "/Patch" + std::to_string(n) + "/patch.plist", scripts));
    }
    void writeMain(int numberOfPatch, const PlistDictionary& scripts) {
        PlistDictionary main;
        main["NumberOfPatch"] = PlistValue(std::int64_t(numberOfPatch));
        main["windowTitle"] = PlistValue(std::string("Demo"));
        main["Scripts"] = dictionaryValue(scripts);
        ASSERT_TRUE(package::writePlistFile(resources_ + "/main.plist", main));
    }

    void launch(bool before, int patch = 2) {
        ScriptLauncher launcher(package_);
        launcher.setChildSettings({kScriptChild, wallClock_});
        launcher.scriptLauncher(target_, patch, before);
    }
    std::size_t logLinesWith(const std::string& text) const {
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    std::string root_, resources_, target_, marker_;
    std::vector<std::string> log_;
    package::Package package_{""};
    std::chrono::milliseconds wallClock_ = kScriptWallClock;
};

TEST_F(ScriptLauncherTest, SelectsByMomentAndRunsPatchScriptsFirst) {
    writePatch(1, scriptList({markerEntry(1, "p1-s1", 0)}));
    writePatch(2, scriptList({markerEntry(2, "p2-s1", 0), markerEntry(2, "p2-s2", 1),
                              markerEntry(2, "p2-s3", std::nullopt), markerEntry(2, "p2-s4", 0),
                              markerEntry(2, "p2-s5", 0)},
                             4));
    writeMain(2, scriptList({markerEntry(0, "main-s1", 1), markerEntry(0, "main-s2", 0),
                             markerEntry(0, "main-s3", 2)}));

    launch(false);
    EXPECT_EQ(markerText(), "p2-s1 " + target_ +
                                "\n"
                                "p2-s3 " +
                                target_ +
                                "\n"
                                "p2-s4 " +
                                target_ +
                                "\n"
                                "main-s2 " +
                                target_ + "\n");
    platform::removeItem(marker_);
    launch(true);
    EXPECT_EQ(markerText(), "p2-s2 " + target_ +
                                "\n"
                                "main-s1 " +
                                target_ + "\n");
    EXPECT_TRUE(log_.empty());
}

TEST_F(ScriptLauncherTest, MissingDescriptionsRunNothing) {
    launch(true);
    launch(false, 0);
    // Package-wide scripts still run when the patch has no description.
    // A count far beyond the entries there are runs those entries, and at once.
    writeMain(1, scriptList({markerEntry(0, "main", 1)}, 2147483647));
    launch(true, 7);
    EXPECT_EQ(markerText(), "main " + target_ + "\n");
    EXPECT_TRUE(log_.empty());
}

TEST_F(ScriptLauncherTest, RunsOnlyVerifiedScripts) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::optional<std::string> checksum; // nullopt: the script's own
        bool removeChecksum = false;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"untyped", 0, std::nullopt, false, true},
        {"osas", formats::fourCharCode("osas"), std::nullopt, false, true},
        {"text-type", formats::fourCharCode("TEXT"), std::nullopt, false, false},
        {"zero", 0, "0", false, false},
        {"empty", 0, "", false, false},
        {"no-checksum", 0, std::nullopt, true, false},
        {"upper-case", 0, "UPPER", false, false},
        {"no-brackets", 0, "BARE", false, false},
        {"other-digest", 0, kEmptyDigest, false, false},
    };
    std::vector<PlistDictionary> entries;
    std::string expected;
    std::size_t invalid = 0;
    for (const Case& c : cases) {
        const std::string path = writeScript(1, c.name, markerScript(c.name), c.type);
        std::string own = ScriptLauncher::getSHA1FromScript(path);
        std::optional<std::string> checksum = c.checksum.value_or(own);
        if (checksum == "UPPER") {
            checksum = own;
            std::transform(own.begin(), own.end(), checksum->begin(), ::toupper);
        }
        if (checksum == "BARE")
            checksum = own.substr(1, own.size() - 2);
        if (c.removeChecksum)
            checksum.reset();
        entries.push_back(scriptEntry(c.name, checksum, 1));
        if (c.runs)
            expected += std::string(c.name) + " " + target_ + "\n";
        else
            ++invalid;
    }
    writePatch(1, scriptList(entries));
    launch(true, 1);
    EXPECT_EQ(markerText(), expected);
    EXPECT_EQ(logLinesWith("Invalid Script !"), invalid);
    EXPECT_EQ(log_.size(), invalid);
}

TEST_F(ScriptLauncherTest, ChecksumIsTheDigestTextOfTheDataFork) {
    const std::string abc = writeScript(0, "abc", "abc");
    EXPECT_EQ(ScriptLauncher::getSHA1FromScript(abc),
              "<a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d>");
    ASSERT_TRUE(platform::writeResourceFork(
        abc, formats::buildResourceFork({{formats::fourCharCode("scpt"), 1, {}, 0, "x"}})));
    EXPECT_EQ(ScriptLauncher::getSHA1FromScript(abc),
              "<a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d>");
    EXPECT_EQ(ScriptLauncher::getSHA1FromScript(writeScript(0, "empty", "")), kEmptyDigest);
    EXPECT_EQ(ScriptLauncher::getSHA1FromScript(root_ + "/missing"), kEmptyDigest);
    EXPECT_TRUE(ScriptLauncher::getFileTypeFromPath(root_ + "/missing"));
}

TEST_F(ScriptLauncherTest, RunsTheFirstScptResourceOverTheDataFork) {
    using formats::fourCharCode;
    // Compiled data in the resource fork only: the data fork is empty, and so is its digest.
    const std::string inFork = writeScript(0, "in-fork", "");
    ASSERT_TRUE(platform::writeResourceFork(
        inFork, formats::buildResourceFork({
                    {fourCharCode("icns"), -16455, {}, 0, "not a script"},
                    {fourCharCode("scpt"), 300, {}, 0, markerScript("first-scpt")},
                    {fourCharCode("scpt"), 1, {}, 0, markerScript("second-scpt")},
                })));
    // A fork without 'scpt' resources leaves the data fork to run.
    const std::string beside = writeScript(0, "beside", markerScript("data-fork"));
    ASSERT_TRUE(platform::writeResourceFork(
        beside, formats::buildResourceFork({{fourCharCode("STR "), 1, {}, 0, "x"}})));
    writeMain(1, scriptList({scriptEntry("in-fork", kEmptyDigest, 1),
                             scriptEntry("beside", ScriptLauncher::getSHA1FromScript(beside), 1)}));
    launch(true, 1);
    EXPECT_EQ(markerText(), "first-scpt " + target_ +
                                "\n"
                                "data-fork " +
                                target_ + "\n");
}

TEST_F(ScriptLauncherTest, ScriptThatCannotBeFoundDoesNotRun) {
    // A name must name a file inside the scripts folder, even when its checksum matches.
    const std::string outside = writeScript(0, "../outside", markerScript("outside"));
    writeMain(1,
              scriptList({scriptEntry("missing", kEmptyDigest, 1),
                          scriptEntry("../outside", ScriptLauncher::getSHA1FromScript(outside), 1),
                          scriptEntry("", kEmptyDigest, 1), markerEntry(0, "after", 1)}));
    launch(true, 1);
    EXPECT_EQ(markerText(), "after " + target_ + "\n");
    EXPECT_EQ(logLinesWith("Invalid Script !"), 0u);
    EXPECT_EQ(logLinesWith("Script missing cannot be found"), 1u);
    EXPECT_EQ(logLinesWith("Script ../outside cannot be found"), 1u);
    EXPECT_EQ(log_.size(), 3u);
}

TEST_F(ScriptLauncherTest, ScriptFailuresAreLoggedAndTheRunGoesOn) {
    const std::vector<std::pair<std::string, Bytes>> failing = {
        {"raises", "function korvunapplescript(path) error('cannot patch ' .. path) end"},
        {"syntax", "function korvunapplescript("},
        {"no-handler", "x = 1"},
        {"exits", "function korvunapplescript() os.exit(2) end"},
        {"endless", "function korvunapplescript() while true do end end"},
    };
    std::vector<PlistDictionary> entries;
    for (const auto& [name, chunk] : failing)
        entries.push_back(
            scriptEntry(name, ScriptLauncher::getSHA1FromScript(writeScript(0, name, chunk)), 0));
    entries.push_back(markerEntry(0, "still-runs", 0));
    writeMain(1, scriptList(entries));
    wallClock_ = 200ms;
    launch(false, 1);

    EXPECT_EQ(markerText(), "still-runs " + target_ + "\n");
    ASSERT_EQ(log_.size(), failing.size());
    EXPECT_NE(log_[0].find("Script raises failed: raises:1: cannot patch " + target_),
              std::string::npos)
        << log_[0];
    EXPECT_NE(log_[1].find("Script syntax failed: syntax:1:"), std::string::npos) << log_[1];
    EXPECT_NE(log_[2].find("Script no-handler failed: no global function korvunapplescript"),
              std::string::npos)
        << log_[2];
    EXPECT_NE(log_[3].find("Script exits failed: os.exit"), std::string::npos) << log_[3];
    EXPECT_NE(log_[4].find("Script endless stopped after running longer than 200 ms"),
              std::string::npos)
        << log_[4];
}

} // namespace
} // namespace korvun
