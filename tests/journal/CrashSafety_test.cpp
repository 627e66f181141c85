// korvun-cli apply killed with SIGKILL at many points of a two-patch chain on a generated tree:
// after each kill every item is its old, intermediate or new version (forks included; a kill at
// a moment of its own may also find a file between the renames of its data and its fork),
// apply refuses the target, and rollback brings the whole tree back exactly.
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "support/PackageBuilder.h"
#include "support/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvun::testsupport {
namespace {
namespace fs = std::filesystem;

constexpr int kDiffedFiles = 120;   // f000..f119 change in patch 1, f000..f039 again in patch 2
constexpr int kPlainFiles = 200;    // f000..f199 in all
constexpr int kForkedFiles = 8;     // sub/r0..r7, with resource forks
constexpr int kCreated = 10;        // new/n0..n9, in a folder patch 1 makes
constexpr int kGoneInFolder = 5;    // gone/g0..g4, removed with their folder
constexpr int kMaxFaultPoints = 24; // kill points tried, spread over the run
const std::string kCli = std::string(KORVUN_BINARY_DIR) + "/src/korvun-cli";

std::string text(const std::string& name, int version) {
    std::string out;
    for (int line = 0; line < 12; ++line)
        out += name + " line " + std::to_string(line) +
               (line == 6 ? " version " + std::to_string(version) : "") + "\n";
    return out;
}

/// One item's possible states: its data and fork, or missing.
struct State {
    bool present = true;
    Bytes data;
    Bytes fork;
    friend bool operator<(const State& a, const State& b) {
        return std::tie(a.present, a.data, a.fork) < std::tie(b.present, b.data, b.fork);
    }
};
const State kMissing{false, {}, {}};

State stateOf(const std::string& path) {
    if (!platform::attributes(path))
        return kMissing;
    return {true, platform::readFile(path).value_or("<unreadable>"),
            platform::readFile(platform::resourceForkPath(path)).value_or("<unreadable>")};
}

int run(const std::vector<std::string>& args, const char* faultAfter = nullptr,
        std::chrono::microseconds killAfter = {},
        const char* faultVariable = "KORVUN_FAULT_AFTER") {
    std::fflush(stdout); // else each child would write what is buffered once more
    const pid_t child = ::fork();
    if (child == 0) {
        if (faultAfter)
            ::setenv(faultVariable, faultAfter, 1);
        if (!std::getenv("KORVUN_TEST_VERBOSE")) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (killAfter.count() > 0) {
        std::this_thread::sleep_for(killAfter);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

/// A scratch folder in memory where there is one: a kill loses nothing the page cache holds,
/// and there the journal's flushes cost nothing.
struct Scratch {
    Scratch() {
        std::string base =
            ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/korvun-crash-XXXXXX";
        path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Scratch() {
        if (!path.empty())
            fs::remove_all(path);
    }
    std::string path;
};

/// The names whose pictures differ between two snapshots, with both pictures cut short.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
    std::string out;
    const auto show = [](const std::map<std::string, std::string>& side, const std::string& name) {
        const auto found = side.find(name);
        return found == side.end()
                   ? std::string("(absent)")
                   : found->second.substr(0, std::getenv("KORVUN_TEST_VERBOSE") ? std::string::npos
                                                                                : 60);
    };
    std::set<std::string> names;
    for (const auto& [name, picture] : before)
        names.insert(name);
    for (const auto& [name, picture] : after)
        names.insert(name);
    for (const auto& name : names)
        if (show(before, name) != show(after, name))
            out += "  " + name + ": " + show(before, name) + " -> " + show(after, name) + "\n";
    return out;
}

class CrashSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        makePristine();
        makePackage();
    }

    void makePristine() {
        fs::create_directories(pristine + "/App");
        for (int i = 0; i < kPlainFiles; ++i)
            writeFileWithFork(file(i), text(fileName(i), 1));
        for (int i = 0; i < kForkedFiles; ++i)
            writeFileWithFork(pristine + "/App/sub/r" + std::to_string(i),
                              text("r data", 1) + std::to_string(i),
                              text("r fork", 1) + std::to_string(i));
        for (int i = 0; i < kGoneInFolder; ++i)
            writeFileWithFork(pristine + "/App/gone/g" + std::to_string(i), "gone\n");
        writeFileWithFork(pristine + "/App/gone.txt", "gone\n");
        writeFileWithFork(pristine + "/Existing.txt", "existing special\n");
        ::chmod(file(7).c_str(), 0600);
        ::chmod(file(8).c_str(), 0755);
    }

    void makePackage() {
        auto& one =
            package.patch(1).fingerprint("/f000", md5Hex(text("f000", 1))).nameOfApp("App 2");
        auto& two =
            package.patch(2).fingerprint("/f000", md5Hex(text("f000", 2))).nameOfApp("App 3");
        for (int i = 0; i < kDiffedFiles; ++i)
            diffEntry(one, i, 1);
        for (int i = 0; i < kDiffedFiles / 3; ++i)
            diffEntry(two, i, 2);
        for (int i = 0; i < kForkedFiles; ++i) {
            const std::string path = "/sub/r" + std::to_string(i);
            const Bytes data = text("r data", 1) + std::to_string(i);
            const Bytes fork = text("r fork", 1) + std::to_string(i);
            const Bytes newFork = text("r fork", 2) + std::to_string(i);
            if (i % 2 == 0) {
                one.addFile(stringDictionary({{"type", "RsrcForkCmp"},
                                              {"originalPath", path},
                                              {"newPath", path},
                                              {"SHA1", sha1Text(fork)}}));
                one.rsrcDiff(path, fork, newFork);
            } else {
                const Bytes newData = text("r data", 2) + std::to_string(i);
                one.addFile(stringDictionary({{"type", "DataForkCmp"},
                                              {"originalPath", path},
                                              {"newPath", path},
                                              {"SHA1", sha1Text(data)},
                                              {"ResourceForkSHA1", sha1Text(fork)}}));
                one.dataDiff(path, data, newData);
                one.rsrcDiff(path, fork, newFork);
            }
        }
        one.addFile(
            stringDictionary({{"type", "Delete"}, {"originalPath", "/gone"}, {"SHA1", "0"}}));
        one.addFile(
            stringDictionary({{"type", "Delete"}, {"originalPath", "/gone.txt"}, {"SHA1", "0"}}));
        for (int i = 0; i < kCreated; ++i) {
            const std::string path = "/new/n" + std::to_string(i);
            one.addFile(stringDictionary({{"type", "Create"}, {"newPath", path}, {"SHA1", "0"}}));
            one.createPayload(path, "created " + std::to_string(i) + "\n");
        }
        one.addSpecial(stringDictionary({{"newPath", "@/Extra.txt"}}));
        one.special("@/Extra.txt", "extra special\n");
        one.addSpecial(stringDictionary({{"newPath", "@/Existing.txt"}}));
        one.special("@/Existing.txt", "replaced special\n");
        ASSERT_TRUE(package.write());
    }

    void diffEntry(PatchBuilder& patch, int i, int from) {
        const std::string path = "/" + fileName(i);
        patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                        {"originalPath", path},
                                        {"newPath", path},
                                        {"SHA1", sha1Text(text(fileName(i), from))}}));
        patch.dataDiff(path, text(fileName(i), from), text(fileName(i), from + 1));
    }

    static std::string fileName(int i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        return name;
    }
    std::string file(int i) const { return pristine + "/App/" + fileName(i); }

    /// Every state each item of the work folder may be in, by path below the target. With
    /// betweenForks, a file whose data and fork both change may also have its new data with
    /// its old fork: they are two files renamed one after the other, and a kill can come in
    /// the instant between (the journal then holds the former version, and rollback must
    /// put it back exactly).
    std::map<std::string, std::set<State>> allowedStates(bool betweenForks = false) const {
        std::map<std::string, std::set<State>> allowed;
        for (int i = 0; i < kPlainFiles; ++i) {
            auto& states = allowed["/" + fileName(i)];
            const int last = i < kDiffedFiles / 3 ? 3 : i < kDiffedFiles ? 2 : 1;
            for (int version = 1; version <= last; ++version)
                states.insert({true, text(fileName(i), version), {}});
        }
        for (int i = 0; i < kForkedFiles; ++i) {
            const std::string n = std::to_string(i);
            const Bytes data = text("r data", 1) + n;
            allowed["/sub/r" + n] = {
                {true, data, text("r fork", 1) + n},
                {true, i % 2 ? text("r data", 2) + n : data, text("r fork", 2) + n}};
            if (betweenForks && i % 2)
                allowed["/sub/r" + n].insert({true, text("r data", 2) + n, text("r fork", 1) + n});
        }
        for (int i = 0; i < kGoneInFolder; ++i)
            allowed["/gone/g" + std::to_string(i)] = {{true, "gone\n", {}}, kMissing};
        allowed["/gone.txt"] = {{true, "gone\n", {}}, kMissing};
        for (int i = 0; i < kCreated; ++i)
            allowed["/new/n" + std::to_string(i)] = {
                kMissing, {true, "created " + std::to_string(i) + "\n", {}}};
        allowed["/../Extra.txt"] = {kMissing, {true, "extra special\n", {}}};
        allowed["/../Existing.txt"] = {{true, "existing special\n", {}},
                                       {true, "replaced special\n", {}}};
        return allowed;
    }

    /// The target under whichever name the run left it; empty when none or several exist.
    std::string currentTarget() const {
        std::string found;
        for (const char* name : {"/App", "/App 2", "/App 3"})
            if (platform::attributes(work + name)) {
                if (!found.empty())
                    return {};
                found = work + name;
            }
        return found;
    }

    /// What is wrong with the work folder after a kill; empty when every item is in one of
    /// its states.
    std::string damage(bool betweenForks = false) const {
        const std::string target = currentTarget();
        if (target.empty())
            return "the target is missing or under two names";
        for (const auto& [path, states] : allowedStates(betweenForks)) {
            const std::string at = path.starts_with("/../") ? work + path.substr(3) : target + path;
            if (!states.count(stateOf(at)))
                return path + " is in none of its states";
        }
        return {};
    }

    void restoreWork() {
        fs::remove_all(work);
        ASSERT_TRUE(platform::copyItem(pristine, work));
    }

    std::vector<std::string> apply(const std::string& target) const {
        return {kCli, "apply", "--resources", resources, target};
    }

    /// Rolls back under the name the run left; true when apply refused the target first and
    /// the tree is the pristine one again.
    bool rollsBack(const std::string& what) {
        const std::string target = currentTarget();
        EXPECT_FALSE(target.empty()) << what;
        if (target.empty())
            return false;
        const int refused = run(apply(target));
        EXPECT_EQ(refused, 2) << what << ": apply must refuse a pending journal";
        const int rolledBack = run({kCli, "rollback", target});
        EXPECT_EQ(rolledBack, 0) << what;
        const auto after = snapshot(work), before = snapshot(pristine);
        const bool same = after == before;
        EXPECT_TRUE(same) << what << ": rollback left a difference:\n"
                          << differences(before, after);
        return refused == 2 && rolledBack == 0 && same;
    }

    Scratch scratch;
    std::string resources = scratch.path + "/Resources";
    std::string pristine = scratch.path + "/pristine";
    std::string work = scratch.path + "/work";
    PackageBuilder package{resources};
};

int countRecords(const std::string& recordsFile) {
    const Bytes bytes = platform::readFile(recordsFile).value_or("");
    int count = 0;
    for (size_t at = 0; at + 6 <= bytes.size(); ++count) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2 + i]))
                    << (8 * i);
        at += 6 + size + 4;
    }
    return count;
}

TEST_F(CrashSafety, KilledAtJournaledStepsTheTreeHoldsAndRollsBack) {
    // A whole run kept with its backup tells how many journaled steps there are.
    restoreWork();
    ASSERT_EQ(run({kCli, "apply", "--keep-backup", "--resources", resources, work + "/App"}), 0);
    EXPECT_EQ(damage(), "");
    EXPECT_TRUE(platform::attributes(work + "/App 3"));
    // The last record marks the run completed; a run without --keep-backup never writes it.
    const int steps = countRecords(work + "/.App.korvun-journal/records") - 1;
    ASSERT_GT(steps, kDiffedFiles);
    EXPECT_TRUE(rollsBack("after a completed run"));

    std::vector<int> points = {1, 2, 3, steps - 1, steps};
    for (int i = 1; i < kMaxFaultPoints - 5; ++i)
        points.push_back(1 + i * (steps - 1) / (kMaxFaultPoints - 5));
    int held = 0;
    for (const int point : points) {
        restoreWork();
        const std::string what = "killed at step " + std::to_string(point);
        ASSERT_EQ(run(apply(work + "/App"), std::to_string(point).c_str()), -SIGKILL) << what;
        const std::string found = damage();
        EXPECT_EQ(found, "") << what;
        held += rollsBack(what) && found.empty();
    }
    EXPECT_EQ(held, static_cast<int>(points.size()));
    std::printf("kill points tried: %zu of %d journaled steps, held: %d\n", points.size(), steps,
                held);

    // A rollback killed halfway is started again and still brings the tree back.
    int rollbacksHeld = 0;
    const std::vector<int> undoneCounts = {1, steps / 3, steps / 2};
    for (const int undone : undoneCounts) {
        restoreWork();
        ASSERT_EQ(run(apply(work + "/App"), std::to_string(steps - 2).c_str()), -SIGKILL);
        const std::string what = "rollback killed after " + std::to_string(undone) + " changes";
        EXPECT_EQ(run({kCli, "rollback", currentTarget()}, std::to_string(undone).c_str()),
                  -SIGKILL)
            << what;
        rollbacksHeld += rollsBack(what);
    }
    EXPECT_EQ(rollbacksHeld, static_cast<int>(undoneCounts.size()));
    std::printf("rollbacks killed halfway: %zu, held: %d\n", undoneCounts.size(), rollbacksHeld);
}

TEST_F(CrashSafety, RollbacksKilledAtEveryRenameFinishWhenStartedAgain) {
    restoreWork();
    ASSERT_EQ(run({kCli, "apply", "--keep-backup", "--resources", resources, work + "/App"}), 0);
    const int steps = countRecords(work + "/.App.korvun-journal/records") - 1;
    // A run cut short near its end leaves every kind of record to undo: diffs, forks, removals,
    // creations, special files, the target's new name. That state is kept and laid out anew
    // before each try.
    restoreWork();
    ASSERT_EQ(run(apply(work + "/App"), std::to_string(steps - 2).c_str()), -SIGKILL);
    const std::string cutShort = scratch.path + "/cut-short";
    ASSERT_TRUE(platform::copyItem(work, cutShort));
    const auto pristinePicture = snapshot(pristine);

    int tries = 0;
    int held = 0;
    for (int rename = 1;; ++rename) {
        fs::remove_all(work);
        ASSERT_TRUE(platform::copyItem(cutShort, work));
        const std::string target = currentTarget();
        const int killed = run({kCli, "rollback", target}, std::to_string(rename).c_str(), {},
                               "KORVUN_FAULT_AT_RENAME");
        if (killed != -SIGKILL) {
            // Fewer renames than that: this rollback ran to its end.
            EXPECT_EQ(killed, 0);
            EXPECT_EQ(snapshot(work), pristinePicture);
            break;
        }
        ++tries;
        const std::string what = "rollback killed after rename " + std::to_string(rename);
        // Started again, under whichever name the kill left the target.
        const std::string now = currentTarget();
        EXPECT_FALSE(now.empty()) << what;
        const int restarted = run({kCli, "rollback", now.empty() ? target : now});
        const auto after = snapshot(work);
        EXPECT_EQ(restarted, 0) << what;
        EXPECT_TRUE(after == pristinePicture) << what << ": the tree differs:\n"
                                              << differences(pristinePicture, after);
        EXPECT_FALSE(fs::exists(work + "/.App.korvun-journal.discarded")) << what;
        held += restarted == 0 && after == pristinePicture;
    }
    EXPECT_GT(tries, kDiffedFiles);
    EXPECT_EQ(held, tries);
    std::printf("rollbacks killed at each of their renames: %d tried, held: %d\n", tries, held);
}

TEST_F(CrashSafety, KilledAtRandomMomentsTheTreeHoldsAndRollsBack) {
    // Real kills, at moments spread over the run's first second or so.
    int tried = 0;
    int held = 0;
    for (const int micros : {2000, 8000, 20000, 45000, 80000, 130000, 200000, 320000}) {
        restoreWork();
        const std::string what = "killed after " + std::to_string(micros) + " us";
        const int status = run(apply(work + "/App"), nullptr, std::chrono::microseconds(micros));
        ++tried;
        // A kill at a moment of its own may fall between a file's two renames.
        const bool journaled = platform::attributes(work + "/.App.korvun-journal").has_value();
        const std::string found = damage(status == -SIGKILL && journaled);
        EXPECT_EQ(found, "") << what;
        bool restored = status != -SIGKILL; // the run ended before the kill
        if (status == -SIGKILL && journaled) {
            restored = rollsBack(what);
        } else if (status == -SIGKILL) {
            // Killed before the journal began, or while it was removed after the last change.
            restored = snapshot(work) == snapshot(pristine) ||
                       (currentTarget() == work + "/App 3" && found.empty());
            EXPECT_TRUE(restored) << what << ": changed without a journal";
        }
        held += restored && found.empty();
    }
    EXPECT_EQ(held, tried);
    std::printf("timed kills tried: %d, held: %d\n", tried, held);
}

} // namespace
} // namespace korvun::testsupport
