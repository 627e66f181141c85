// The run journal on its own: every kind of change put back, a torn last record, journals
// found under either name, journals that are not this user's, and the run refusing a target
// whose journal is pending.
#include "cli/Cli.h"
#include "permissions/AsNobody.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/Localization.h"
#include "platform/TempFolder.h"
#include "run/PatchSession.h"
#include "run/RunJournal.h"
#include "support/FakeRunHost.h"
#include "support/PackageBuilder.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace korvun {
namespace {
namespace fs = std::filesystem;
using testsupport::snapshot;
using testsupport::writeFileWithFork;

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFileWithFork(app + "/a.txt", "a\n", "fork of a\n");
        writeFileWithFork(app + "/b.txt", "b\n");
        writeFileWithFork(app + "/old/x", "x\n");
        writeFileWithFork(app + "/old/y", "y\n");
        writeFileWithFork(special + "/inside", "special folder\n");
        ::chmod((app + "/b.txt").c_str(), 0640);
        before = snapshot(root);
    }

    /// A run's worth of changes, each announced to the journal the way the run announces it.
    void change(RunJournal& journal) {
        ASSERT_TRUE(journal.willReplace(app + "/a.txt"));
        ASSERT_TRUE(platform::writeFile(app + "/a.txt", "new a\n"));
        ASSERT_TRUE(platform::writeFile(platform::resourceForkPath(app + "/a.txt"), "new fork\n"));
        ASSERT_TRUE(journal.remove(app + "/old"));
        ASSERT_TRUE(journal.willReplace(app + "/made/deep/file"));
        ASSERT_TRUE(writeFileWithFork(app + "/made/deep/file", "made\n"));
        ASSERT_TRUE(journal.willChangeAttributes(app + "/b.txt"));
        ::chmod((app + "/b.txt").c_str(), 0777);
        ASSERT_TRUE(platform::writeFile(platform::resourceForkPath(app + "/b.txt"), "fork\n"));
        const auto aside = journal.willReplaceFolder(special, "");
        ASSERT_TRUE(aside && !aside->empty());
        ASSERT_TRUE(platform::moveItem(special, *aside));
        ASSERT_TRUE(writeFileWithFork(special, "a file now\n"));
        ASSERT_TRUE(journal.willRename(app, renamed));
        ASSERT_TRUE(platform::moveItem(app, renamed));
    }

    platform::TempFolder scratch;
    std::string root = scratch.path() + "/root";
    std::string app = root + "/App";
    std::string renamed = root + "/App 2";
    std::string special = root + "/Special";
    std::map<std::string, std::string> before;
};

TEST_F(Journal, RollbackPutsBackEveryKindOfChangeUnderEitherName) {
    for (const std::string& name : {app, renamed}) {
        std::string error;
        auto journal = RunJournal::begin(app, &error);
        ASSERT_TRUE(journal) << error;
        change(*journal);
        journal->finish(true);
        EXPECT_NE(snapshot(root), before);

        EXPECT_EQ(RunJournal::find(renamed).state, JournalState::Completed);
        EXPECT_EQ(RunJournal::find(app).state, JournalState::Completed);
        const RollbackResult result = rollBack(name);
        EXPECT_TRUE(result.ok) << (result.problems.empty() ? "" : result.problems.front());
        EXPECT_EQ(result.originalTarget, app);
        EXPECT_EQ(snapshot(root), before) << "rolled back by " << name;
        EXPECT_EQ(RunJournal::find(app).state, JournalState::None);
    }
}

TEST_F(Journal, AFinishedRunLeavesNothingBehind) {
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal) << error;
    change(*journal);
    journal->finish(false);
    for (const auto& [name, line] : snapshot(root))
        EXPECT_EQ(name.find("korvun"), std::string::npos) << name;
    EXPECT_EQ(RunJournal::find(renamed).state, JournalState::None);
}

TEST_F(Journal, ATornLastRecordEndsTheJournal) {
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->willReplace(app + "/a.txt"));
    ASSERT_TRUE(platform::writeFile(app + "/a.txt", "new a\n"));
    const std::string records = journal->folder() + "/records";
    const Bytes whole = platform::readFile(records).value();
    // The crash came while the next record was written: its first half is there.
    ASSERT_TRUE(journal->willReplace(app + "/b.txt"));
    const Bytes longer = platform::readFile(records).value();
    ASSERT_TRUE(platform::writeFile(records, longer.substr(0, (whole.size() + longer.size()) / 2)));
    journal.reset();

    EXPECT_EQ(RunJournal::find(app).state, JournalState::Pending);
    EXPECT_TRUE(rollBack(app).ok);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Journal, ChangesAnnouncedAheadAreUndoneWhetherOrNotTheyWereMade) {
    // Killed halfway through a batch announced ahead: a.txt replaced, old removed, the new
    // file made; b.txt, old/y's folder and the second new file were announced and untouched.
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal) << error;
    journal->willChangeSoon({app + "/a.txt", app + "/b.txt", app + "/made/file", app + "/new"},
                            {app + "/old/x", app + "/old/y"});
    ASSERT_TRUE(journal->willReplace(app + "/a.txt"));
    ASSERT_TRUE(platform::writeFile(app + "/a.txt", "new a\n"));
    ASSERT_TRUE(journal->remove(app + "/old/x"));
    EXPECT_FALSE(platform::exists(app + "/old/x"));
    ASSERT_TRUE(journal->willReplace(app + "/made/file"));
    ASSERT_TRUE(writeFileWithFork(app + "/made/file", "made\n"));
    // A folder being installed beside its place when the kill came.
    ASSERT_TRUE(writeFileWithFork(app + "/.korvun-42-7-new/inside", "half\n"));
    journal.reset();

    const RollbackResult result = rollBack(app);
    EXPECT_TRUE(result.ok) << (result.problems.empty() ? "" : result.problems.front());
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Journal, RollbackClearsWhatAWriteCutShortLeftBeside) {
    const std::string ownFile = app + "/.korvun-notes.tmp"; // not a write's name: it stays
    ASSERT_TRUE(platform::writeFile(ownFile, "kept", false));
    before = snapshot(root);
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->willReplace(app + "/a.txt"));
    // Killed while the new a.txt was being written beside: it never got its name.
    ASSERT_TRUE(platform::writeFile(app + "/.korvun-0123456789abcdef-0.tmp", "half of", false));
    journal.reset();

    EXPECT_TRUE(rollBack(app).ok);
    EXPECT_EQ(snapshot(root), before);
}

TEST(InterruptedWrites, NamesOfWritesCutShort) {
    for (const char* name : {".korvun-0123456789abcdef-0.tmp", ".korvun-ffffffffffffffff-12.tmp",
                             ".korvun-4242-7-file.txt", ".korvun-1-1-.hidden"})
        EXPECT_TRUE(platform::isInterruptedWriteName(name)) << name;
    for (const char* name : {".korvun-0123456789abcdef-.tmp", ".korvun-0123456789abcdeg-0.tmp",
                             "korvun-0123456789abcdef-0.tmp", ".korvun-0123456789abcdef-0.txt",
                             ".korvun-notes.tmp", ".korvun-0123456789abcdef-0x.tmp",
                             ".korvun-42-7-", ".korvun-42-file.txt", ".korvun-4a-7-file.txt"})
        EXPECT_FALSE(platform::isInterruptedWriteName(name)) << name;
}

TEST_F(Journal, AJournalThatIsNotThisUsersIsNeitherUsedNorRolledBack) {
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->willReplace(app + "/a.txt"));
    ::chmod(journal->folder().c_str(), 0775);
    EXPECT_EQ(RunJournal::find(app).state, JournalState::Damaged);
    EXPECT_FALSE(rollBack(app).ok);
    EXPECT_FALSE(RunJournal::begin(app, &error));
    ::chmod(journal->folder().c_str(), 0700);
    journal->finish(false);
}

TEST_F(Journal, ARunRefusesATargetWhoseJournalIsPending) {
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal);
    journal.reset(); // cut short
    testsupport::FakeRunHost host;
    PatchSession session(host, scratch.path() + "/Resources");
    EXPECT_EQ(session.run(app), RunOutcome::JournalPending);
    EXPECT_EQ(host.statusText, "App has the journal of an earlier run: roll it back first");
    EXPECT_EQ(host.statusColour, StatusColour::Red);
    EXPECT_EQ(snapshot(root).count("App/a.txt"), 1u);
    EXPECT_TRUE(rollBack(app).ok);
}

TEST_F(Journal, ASingleFileRunUnderANewNameRollsBack) {
    // A "." entry: the file is removed and its patched version written beside it, renamed.
    const std::string file = root + "/tool";
    ASSERT_TRUE(writeFileWithFork(file, "tool 1\n", "tool fork\n"));
    before = snapshot(root);
    const std::string resources = scratch.path() + "/Resources";
    testsupport::PackageBuilder package(resources);
    auto& patch = package.patch(1).fingerprint(".", md5Hex("tool 1\n")).nameOfApp("tool 2");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "."},
                                                 {"name", "tool 2"},
                                                 {"SHA1", testsupport::sha1Text("tool 1\n")}}));
    patch.payload("/MainData/tool 2", testsupport::makeDiff("tool 1\n", "tool 2\n"));
    ASSERT_TRUE(package.write());

    testsupport::FakeRunHost host;
    PatchSession session(host, resources);
    session.setKeepBackup(true);
    ASSERT_EQ(session.run(file), RunOutcome::Success) << host.runLogText();
    EXPECT_EQ(platform::readFile(root + "/tool 2"), "tool 2\n");
    EXPECT_FALSE(platform::attributes(file));
    EXPECT_EQ(RunJournal::find(file).state, JournalState::Completed);
    EXPECT_TRUE(rollBack(file).ok);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Journal, KeepBackupKeepsNothingForARunThatChangedNothing) {
    testsupport::FakeRunHost host;
    const std::string resources = scratch.path() + "/Resources";
    testsupport::PackageBuilder package(resources);
    package.patch(1).fingerprint("/b.txt", md5Hex("b\n")).nameOfApp("App");
    ASSERT_TRUE(package.write());
    PatchSession session(host, resources);
    session.setKeepBackup(true);
    EXPECT_EQ(session.run(app), RunOutcome::Success);
    EXPECT_EQ(RunJournal::find(app).state, JournalState::None);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Journal, APackageCannotWriteIntoTheJournalOfItsOwnRun) {
    const std::string resources = scratch.path() + "/Resources";
    testsupport::PackageBuilder package(resources);
    auto& patch =
        package.patch(1).fingerprint("/b.txt", md5Hex("b\n")).nameOfApp(".App.korvun-journal");
    patch.addFile(testsupport::stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/a.txt"}, {"SHA1", "0"}}));
    // Forged records would make a rollback undo nothing, or anything.
    patch.addSpecial(testsupport::stringDictionary({{"newPath", "@/.App.korvun-journal/records"}}));
    patch.special("@/.App.korvun-journal/records", "forged\n");
    ASSERT_TRUE(package.write());

    testsupport::FakeRunHost host;
    host.setUnscriptedAnswer(Answer::Alternate); // "Overwrite" the item of the patched name
    PatchSession session(host, resources);
    session.setKeepBackup(true);
    EXPECT_EQ(session.run(app), RunOutcome::SkippedFiles) << host.runLogText();
    EXPECT_FALSE(platform::attributes(app + "/a.txt"));
    EXPECT_EQ(RunJournal::find(app).state, JournalState::Completed);
    EXPECT_TRUE(rollBack(app).ok);
    EXPECT_EQ(snapshot(root), before);
}

TEST(JournalAsAUser, ATargetInAFolderTheUserMayNotWriteIsPatchedWithoutAJournal) {
    testsupport::NobodyFolder scratch;
    const std::string locked = scratch.path() + "/locked";
    const std::string app = locked + "/App";
    ASSERT_TRUE(writeFileWithFork(app + "/b.txt", "b\n"));
    ASSERT_EQ(::chown(app.c_str(), testsupport::kNobody, testsupport::kNogroup), 0);
    ASSERT_EQ(::chown((app + "/b.txt").c_str(), testsupport::kNobody, testsupport::kNogroup), 0);
    const std::string resources = scratch.path() + "/Resources";
    testsupport::PackageBuilder package(resources);
    auto& patch = package.patch(1).fingerprint("/b.txt", md5Hex("b\n")).nameOfApp("App");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "/b.txt"},
                                                 {"newPath", "/b.txt"},
                                                 {"SHA1", testsupport::sha1Text("b\n")}}));
    patch.dataDiff("/b.txt", "b\n", "b 2\n");
    ASSERT_TRUE(package.write());

    testsupport::expectAsNobody([&] {
        testsupport::FakeRunHost host;
        PatchSession session(host, resources);
        EXPECT_EQ(session.run(app), RunOutcome::Success) << host.runLogText();
        EXPECT_EQ(platform::readFile(app + "/b.txt"), "b 2\n");
    });
    EXPECT_FALSE(platform::attributes(RunJournal::folderFor(app)));
}

/// Every folder at or below root with its modification time.
std::map<std::string, std::int64_t> folderTimes(const std::string& root) {
    std::map<std::string, std::int64_t> times;
    const auto note = [&times](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            times[path.string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    };
    note(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        note(entry.path());
    return times;
}

TEST(JournalAsAUser, RollbackUndoesTheRepairOnTheSpotAndGivesFoldersTheirTimes) {
    testsupport::NobodyFolder scratch;
    const std::string root = scratch.path() + "/root";
    const std::string app = root + "/App";
    // A file its owner may not write: the survey gives the owner full rights on the spot.
    testsupport::makeFile(app + "/sub/b.txt", testsupport::kNobody, 0444, "b\n");
    testsupport::makeFile(app + "/c.txt", testsupport::kNobody, 0644, "c\n");
    const std::string resources = scratch.path() + "/Resources";
    testsupport::PackageBuilder package(resources);
    auto& patch = package.patch(1).fingerprint("/c.txt", md5Hex("c\n")).nameOfApp("App 2");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "/sub/b.txt"},
                                                 {"newPath", "/sub/b.txt"},
                                                 {"SHA1", testsupport::sha1Text("b\n")}}));
    patch.dataDiff("/sub/b.txt", "b\n", "b 2\n");
    patch.addFile(testsupport::stringDictionary(
        {{"type", "Create"}, {"newPath", "/sub/new/n.txt"}, {"SHA1", "0"}}));
    patch.createPayload("/sub/new/n.txt", "n\n");
    ASSERT_TRUE(package.write());
    // Times well in the past, so that any change shows.
    for (const auto& [folder, time] : folderTimes(root)) {
        const struct timespec old[2] = {{1000000000, 5}, {1000000000, 5}};
        ::utimensat(AT_FDCWD, folder.c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    for (const std::string& folder : {root, app, app + "/sub"})
        ASSERT_EQ(::chown(folder.c_str(), testsupport::kNobody, testsupport::kNogroup), 0);
    const auto times = folderTimes(root);
    const auto before = snapshot(root);

    testsupport::expectAsNobody([&] {
        testsupport::FakeRunHost host;
        PatchSession session(host, resources);
        session.setKeepBackup(true);
        EXPECT_EQ(session.run(app), RunOutcome::Success) << host.runLogText();
        EXPECT_EQ(platform::readFile(root + "/App 2/sub/b.txt"), "b 2\n");
        EXPECT_TRUE(rollBack(root + "/App 2").ok);
    });
    EXPECT_EQ(testsupport::statOf(app + "/sub/b.txt").st_mode & 07777, 0444u);
    EXPECT_EQ(snapshot(root), before);
    EXPECT_EQ(folderTimes(root), times);
}

struct CliResult {
    int status;
    std::string out, err;
};

class JournalCli : public Journal {
  protected:
    CliResult cli(std::vector<std::string> args) {
        std::istringstream in;
        std::ostringstream out, err;
        const int status = cli::runCli(args, in, out, err, {});
        return {status, out.str(), err.str()};
    }
    std::string resources = scratch.path() + "/Resources";
};

TEST_F(JournalCli, KeepBackupThenRollbackOrDiscard) {
    testsupport::PackageBuilder package(resources);
    auto& patch = package.patch(1).fingerprint("/b.txt", md5Hex("b\n")).nameOfApp("App 2");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "/b.txt"},
                                                 {"newPath", "/b.txt"},
                                                 {"SHA1", testsupport::sha1Text("b\n")}}));
    patch.dataDiff("/b.txt", "b\n", "b 2\n");
    ASSERT_TRUE(package.write());

    for (const bool discard : {false, true}) {
        auto applied = cli({"apply", "--keep-backup", "--resources", resources, app});
        ASSERT_EQ(applied.status, 0) << applied.err;
        EXPECT_EQ(platform::readFile(renamed + "/b.txt"), "b 2\n");

        auto refused = cli({"apply", "--resources", resources, renamed});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("korvun-cli rollback"), std::string::npos) << refused.err;

        if (discard) {
            EXPECT_EQ(cli({"rollback", "--discard", renamed}).status, 0);
            EXPECT_EQ(RunJournal::find(renamed).state, JournalState::None);
            EXPECT_EQ(platform::readFile(renamed + "/b.txt"), "b 2\n");
        } else {
            auto rolledBack = cli({"rollback", renamed});
            EXPECT_EQ(rolledBack.status, 0) << rolledBack.err;
            EXPECT_EQ(rolledBack.out,
                      app + " is back as it was before the run (2 changes undone)\n");
            EXPECT_EQ(snapshot(root), before);
        }
    }
    auto nothing = cli({"rollback", app});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(nothing.err, "korvun-cli: " + app + ": there is no run journal beside it\n");
}

TEST_F(JournalCli, RollbackRefusesToDiscardAPendingJournal) {
    std::string error;
    auto journal = RunJournal::begin(app, &error);
    ASSERT_TRUE(journal);
    journal.reset();
    EXPECT_EQ(cli({"rollback", "--discard", app}).status, 2);
    EXPECT_EQ(cli({"rollback", app}).status, 0);
    EXPECT_EQ(snapshot(root), before);
}

} // namespace
} // namespace korvun
