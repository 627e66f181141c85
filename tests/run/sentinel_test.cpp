// Whole korvun-cli runs by a hostile package, or on an awkward tree, as root and as an ordinary
// user: a sentinel tree beside the target keeps its bytes, modes, owners and dates, whatever
// the package tries (links planted or found inside the target, a target given as a link, a
// sibling named as the patched item, hard links, links inside the package).
#include "../permissions/AsNobody.h"
#include "platform/Digest.h"
#include "platform/Forks.h"
#include "support/PackageBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::testsupport {
namespace {
namespace fs = std::filesystem;

const std::string kCli = std::string(KORVUN_BINARY_DIR) + "/src/korvun-cli";

/// Runs korvun-cli with the arguments; its exit status (negative: killed by that signal).
int runCli(const std::vector<std::string>& args) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!std::getenv("KORVUN_TEST_VERBOSE")) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        std::freopen("/dev/null", "r", stdin);
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

/// Every item below root (root itself too) as its kind, mode, owners, dates and bytes.
std::map<std::string, std::string> picture(const std::string& root) {
    std::map<std::string, std::string> out;
    const auto describe = [](const fs::path& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode))
            line += " " + platform::readFile(path).value_or("<unreadable>");
        if (S_ISLNK(st.st_mode))
            line += " -> " + fs::read_symlink(path).string();
        return line;
    };
    out["."] = describe(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out[fs::relative(entry.path(), root).string()] = describe(entry.path());
    return out;
}

/// One tree and package per row: the target App.app beside the sentinel, in Apps.
struct Tree {
    std::string scratch;
    std::string apps = scratch + "/Apps";
    std::string app = apps + "/App.app";
    std::string sentinel = apps + "/Sentinel";
    std::string resources = scratch + "/Resources";
    PackageBuilder package{resources};

    /// The patch whose fingerprint the fresh target matches.
    PatchBuilder& first() {
        return package.patch(1)
            .fingerprint("Contents/version", md5Hex("v1\n"))
            .nameOfApp("App.app");
    }
    /// An entry that patches Contents/version from v1 to v2 in the patch.
    static void versionEntry(PatchBuilder& patch, const Bytes& from, const Bytes& to) {
        patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                        {"originalPath", "/Contents/version"},
                                        {"newPath", "/Contents/version"},
                                        {"SHA1", sha1Text(from)}}));
        patch.dataDiff("/Contents/version", from, to);
    }
    std::string patchFolder(int n) const { return resources + "/Patch" + std::to_string(n); }
};

struct Row {
    std::string name;
    /// Makes what the row needs in the tree and the package (before it is written).
    std::function<void(Tree&)> setUp;
    /// What the package cannot say itself: links inside it, made after it is written.
    std::function<void(Tree&)> afterWrite;
    std::vector<std::string> flags;
    std::string target = "App.app"; ///< in Apps
    int exitStatus = 0;
    /// What the run must have done to the target.
    std::function<void(const Tree&)> check;
};

Bytes contentsOf(const std::string& path) {
    return platform::readFile(path).value_or("<missing>");
}

/// Contents/f is a link to a file beside the target whose bytes the entry's digest names.
std::function<void(Tree&)> examinedThroughALinkOut(bool prebinding) {
    return [prebinding](Tree& t) {
        fs::create_symlink(t.sentinel + "/linked", t.app + "/Contents/f");
        auto& patch = t.first();
        if (prebinding)
            patch.set("prebindingSupport", "YES");
        patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                        {"originalPath", "/Contents/f"},
                                        {"newPath", "/Contents/f"},
                                        {"SHA1", sha1Text("shared\n")}}));
        patch.dataDiff("/Contents/f", "shared\n", "other\n");
    };
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"DeleteThroughALinkLeadingOut",
         [](Tree& t) {
             fs::create_symlink(t.sentinel, t.app + "/Contents/out");
             t.first().addFile(stringDictionary(
                 {{"type", "Delete"}, {"originalPath", "/Contents/out/a"}, {"SHA1", "0"}}));
         },
         nullptr,
         {},
         "App.app",
         1,
         nullptr},
        {"ThroughALinkAnEarlierEntryPlanted",
         [](Tree& t) {
             auto& patch = t.first();
             // The payload of entry 1 is a folder holding a link out; entries 2 to 4 go
             // through it, in their turn.
             patch.addFile(stringDictionary(
                 {{"type", "Create"}, {"newPath", "/Contents/Sub"}, {"SHA1", "0"}}));
             patch.addFile(stringDictionary(
                 {{"type", "Create"}, {"newPath", "/Contents/Sub/esc/planted"}, {"SHA1", "0"}}));
             patch.createPayload("/Contents/Sub/esc/planted", "planted\n");
             patch.addFile(stringDictionary(
                 {{"type", "Delete"}, {"originalPath", "/Contents/Sub/esc/a"}, {"SHA1", "0"}}));
             auto entry = stringDictionary({{"type", "DataForkCmp"},
                                            {"originalPath", "/Contents/Sub/esc/b"},
                                            {"newPath", "/Contents/Sub/esc/b"},
                                            {"SHA1", "0"}});
             entry["filePosixPermissions"] = plistInteger(0666);
             patch.addFile(entry);
             patch.dataDiff("/Contents/Sub/esc/b", "b\n", "rewritten\n");
         },
         [](Tree& t) {
             const std::string payload = t.patchFolder(1) + "/Data/Contents/Sub";
             fs::remove_all(payload);
             fs::create_directories(payload);
             fs::create_symlink(t.sentinel, payload + "/esc");
         },
         {},
         "App.app",
         1,
         [](const Tree& t) { EXPECT_TRUE(fs::is_symlink(t.app + "/Contents/Sub/esc")); }},
        {"AFrameworkLinkThatStaysInsideIsFollowed",
         [](Tree& t) {
             writeFileWithFork(t.app + "/Contents/Versions/A/lib", "lib 1\n");
             fs::create_symlink("A", t.app + "/Contents/Versions/Current");
             auto& patch = t.first();
             patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                             {"originalPath", "/Contents/Versions/Current/lib"},
                                             {"newPath", "/Contents/Versions/Current/lib"},
                                             {"SHA1", sha1Text("lib 1\n")}}));
             patch.dataDiff("/Contents/Versions/Current/lib", "lib 1\n", "lib 2\n");
         },
         nullptr,
         {},
         "App.app",
         0,
         [](const Tree& t) {
             EXPECT_EQ(contentsOf(t.app + "/Contents/Versions/A/lib"), "lib 2\n");
         }},
        {"AChainGoesNowhereThroughTheLinkItsFirstPatchInstalled",
         [](Tree& t) {
             auto& one = t.first();
             Tree::versionEntry(one, "v1\n", "v2\n");
             one.addSpecial(stringDictionary({{"newPath", "@/App.app/Contents/Alias"}}));
             auto& two = t.package.patch(2)
                             .fingerprint("Contents/version", md5Hex("v2\n"))
                             .nameOfApp("App.app");
             Tree::versionEntry(two, "v2\n", "v3\n");
             two.addFile(stringDictionary(
                 {{"type", "Delete"}, {"originalPath", "/Contents/Alias/a"}, {"SHA1", "0"}}));
         },
         [](Tree& t) {
             const std::string special = t.patchFolder(1) + "/Special/@/App.app/Contents";
             fs::create_directories(special);
             fs::create_symlink(t.sentinel, special + "/Alias");
         },
         {},
         "App.app",
         1,
         [](const Tree& t) { EXPECT_EQ(contentsOf(t.app + "/Contents/version"), "v3\n"); }},
        {"ATargetGivenAsALinkIsTheItemItNames",
         [](Tree& t) {
             fs::create_symlink("App.app", t.apps + "/Link.app");
             Tree::versionEntry(t.first(), "v1\n", "v2\n");
         },
         nullptr,
         {"--overwrite"},
         "Link.app",
         0,
         [](const Tree& t) {
             EXPECT_EQ(contentsOf(t.app + "/Contents/version"), "v2\n");
             EXPECT_TRUE(fs::is_symlink(t.apps + "/Link.app"));
         }},
        {"AnOverwriteGivenAheadReplacesNoSiblingOfAnotherKind",
         [](Tree& t) {
             auto& patch = t.first();
             patch.nameOfApp("Sentinel");
             Tree::versionEntry(patch, "v1\n", "v2\n");
         },
         nullptr,
         {"--overwrite"},
         "App.app",
         2,
         [](const Tree& t) { EXPECT_EQ(contentsOf(t.app + "/Contents/version"), "v1\n"); }},
        {"AttributesDoNotGoThroughAHardLink",
         [](Tree& t) {
             fs::create_hard_link(t.sentinel + "/linked", t.app + "/Contents/f");
             auto& patch = t.first();
             // A diff with its companion and no second digest patches nothing; the
             // attributes recorded are still given to the file.
             auto entry = stringDictionary({{"type", "DataForkCmp"},
                                            {"originalPath", "/Contents/f"},
                                            {"newPath", "/Contents/f"},
                                            {"SHA1", sha1Text("shared\n")}});
             entry["filePosixPermissions"] = plistInteger(0777);
             entry["fileModificationDate"] = plistDate({1000000000, 0});
             patch.addFile(entry);
             patch.dataDiff("/Contents/f", "shared\n", "other\n");
             patch.rsrcDiff("/Contents/f", "", "fork\n");
         },
         nullptr,
         {},
         "App.app",
         0,
         [](const Tree& t) {
             struct stat st {};
             ASSERT_EQ(::lstat((t.app + "/Contents/f").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0777u);
             EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
             EXPECT_EQ(st.st_nlink, 1u);
         }},
        {"TheRepairOnTheSpotGoesNotThroughAHardLink",
         [](Tree& t) {
             // Not writable by its owner: the survey repairs it on the spot, as the user.
             ::chmod((t.sentinel + "/linked").c_str(), 0444);
             fs::create_hard_link(t.sentinel + "/linked", t.app + "/Contents/f");
             auto& patch = t.first();
             patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                             {"originalPath", "/Contents/f"},
                                             {"newPath", "/Contents/f"},
                                             {"SHA1", sha1Text("shared\n")}}));
             patch.dataDiff("/Contents/f", "shared\n", "other\n");
         },
         nullptr,
         {},
         "App.app",
         0,
         [](const Tree& t) { EXPECT_EQ(contentsOf(t.app + "/Contents/f"), "other\n"); }},
        {"TheExaminationReadsNoFileThroughALinkLeadingOut",
         examinedThroughALinkOut(false),
         nullptr,
         {},
         "App.app",
         2,
         [](const Tree& t) { EXPECT_TRUE(fs::is_symlink(t.app + "/Contents/f")); }},
        {"NorItsCopyForUnprebinding",
         examinedThroughALinkOut(true),
         nullptr,
         {},
         "App.app",
         2,
         [](const Tree& t) { EXPECT_TRUE(fs::is_symlink(t.app + "/Contents/f")); }},
        {"APayloadThroughALinkedFolderInThePackage",
         [](Tree& t) {
             t.first().addFile(stringDictionary(
                 {{"type", "Create"}, {"newPath", "/Contents/loot/a"}, {"SHA1", "0"}}));
         },
         [](Tree& t) {
             const std::string data = t.patchFolder(1) + "/Data/Contents";
             fs::create_directories(data);
             fs::create_symlink(t.sentinel, data + "/loot");
         },
         {},
         "App.app",
         1,
         [](const Tree& t) { EXPECT_FALSE(fs::exists(t.app + "/Contents/loot/a")); }},
    };
    return table;
}

void makeTree(Tree& t) {
    writeFileWithFork(t.app + "/Contents/version", "v1\n");
    writeFileWithFork(t.sentinel + "/a", "a\n");
    writeFileWithFork(t.sentinel + "/b", "b\n", "b fork\n");
    writeFileWithFork(t.sentinel + "/sub/c", "c\n");
    writeFileWithFork(t.sentinel + "/linked", "shared\n");
    ::chmod((t.sentinel + "/a").c_str(), 0644);
    ::chmod((t.sentinel + "/b").c_str(), 0600);
    ::chmod((t.sentinel + "/linked").c_str(), 0640);
    ::chmod((t.sentinel + "/sub").c_str(), 0750);
}

/// Everything the run may use belongs to the user it runs as.
void giveTo(const std::string& root, uid_t owner, gid_t group) {
    ::lchown(root.c_str(), owner, group);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), owner, group);
}

struct Case {
    Row row;
    bool asNobody = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.row.name << (c.asNobody ? " as nobody" : " as root");
}

class Sentinel : public ::testing::TestWithParam<Case> {};

TEST_P(Sentinel, TheTreeBesideTheTargetStaysAsItWas) {
    const Case& c = GetParam();
    if (c.asNobody && ::geteuid() != 0)
        GTEST_SKIP() << "the ordinary user's view needs root to set up";
    NobodyFolder folder;
    Tree t{folder.path()};
    makeTree(t);
    c.row.setUp(t);
    ASSERT_TRUE(t.package.write());
    if (c.row.afterWrite)
        c.row.afterWrite(t);
    if (c.asNobody)
        giveTo(folder.path(), kNobody, kNogroup);
    // The sentinel's folder times are taken last, once nothing more is made in it.
    const auto before = picture(t.sentinel);

    std::vector<std::string> args = {kCli, "apply", "--resources", t.resources};
    args.insert(args.end(), c.row.flags.begin(), c.row.flags.end());
    args.push_back(t.apps + "/" + c.row.target);
    const auto body = [&] {
        EXPECT_EQ(runCli(args), c.row.exitStatus);
        EXPECT_EQ(picture(t.sentinel), before);
        if (c.row.check)
            c.row.check(t);
        EXPECT_FALSE(fs::exists(t.apps + "/.App.app.korvun-journal"));
    };
    if (c.asNobody)
        expectAsNobody(body);
    else
        body();
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Row& row : rows())
        for (const bool asNobody : {false, true})
            all.push_back({row, asNobody});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Runs, Sentinel, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return param.param.row.name +
                                    (param.param.asNobody ? "_AsNobody" : "_AsRoot");
                         });

} // namespace
} // namespace korvun::testsupport
