// korvun-helper driven through its pipe, as root: what it does, and what it refuses.
#include "platform/HelperProtocol.h"
#include "platform/PrivilegedHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvun::platform {
namespace {

namespace fs = std::filesystem;

const std::string kHelper = KORVUN_BINARY_DIR "/src/korvun-helper";
constexpr uid_t kNobody = 65534;

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

bool setLocked(const std::string& path, bool locked) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

bool isLocked(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && (flags & FS_IMMUTABLE_FL) != 0;
}

/// A helper process with raw access to its pipe, for requests no client would send.
class RawHelper {
  public:
    explicit RawHelper(const std::vector<std::string>& args) {
        int requests[2];
        int replies[2];
        EXPECT_EQ(::pipe(requests), 0);
        EXPECT_EQ(::pipe(replies), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(requests[0], 0);
            ::dup2(replies[1], 1);
            std::vector<char*> argv;
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
    }
    ~RawHelper() {
        closeInput();
        if (from_ >= 0)
            ::close(from_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string readLine() {
        std::string line;
        char c;
        while (::read(from_, &c, 1) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }
    void closeInput() {
        if (to_ >= 0)
            ::close(to_);
        to_ = -1;
    }
    int exitStatus() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

std::string frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string prefix{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    return prefix + body;
}

/// The invoking user pkexec names; the helper gives repaired items to that user alone.
constexpr char kInvokingUser[] = "65534";

class HelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/korvun-helper-XXXXXX";
        char outside[] = "/tmp/korvun-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        ASSERT_NE(::mkdtemp(outside), nullptr);
        folder_ = folder;
        outside_ = outside;
        tree_ = folder_ + "/App";
        fs::create_directories(tree_ + "/Contents/MacOS");
        writeText(tree_ + "/Contents/Info.plist", "info");
        writeText(tree_ + "/Contents/MacOS/App", "binary", 0755);
        written_ = folder_ + "/Renamed.app/written";
        fs::create_directories(folder_ + "/Renamed.app");
        writeText(written_, "the run wrote this");
        ::chown(written_.c_str(), kNobody, kNobody);
        sibling_ = folder_ + "/Other.app";
        writeText(sibling_, "another application", 0755);
        victim_ = outside_ + "/victim";
        writeText(victim_, "not yours", 0600);
        ::setenv("PKEXEC_UID", kInvokingUser, 1);
        std::string error;
        helper_ = startHelperProcess(
            {kHelper, tree_}, {tree_, {tree_}, {written_, tree_ + "/Contents/Info.plist"}}, &error);
        ::unsetenv("PKEXEC_UID");
        ASSERT_TRUE(helper_) << error;
    }
    void TearDown() override {
        helper_.reset();
        for (const auto& root : {folder_, outside_}) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (!entry.is_symlink())
                    setLocked(entry.path(), false);
            }
            fs::remove_all(root);
        }
    }

    std::string folder_, outside_, tree_, written_, sibling_, victim_;
    std::shared_ptr<PrivilegedHelper> helper_;
};

TEST_F(HelperTest, ChangesOwnerOfTreeWithoutFollowingLinks) {
    ASSERT_EQ(::symlink(victim_.c_str(), (tree_ + "/Contents/link").c_str()), 0);
    ASSERT_TRUE(helper_->changeOwner("65534:65534", tree_));
    for (const std::string& item :
         {tree_, tree_ + "/Contents", tree_ + "/Contents/MacOS/App", tree_ + "/Contents/link"}) {
        EXPECT_EQ(statOf(item).st_uid, kNobody) << item;
        EXPECT_EQ(statOf(item).st_gid, kNobody) << item;
    }
    EXPECT_EQ(statOf(victim_).st_uid, 0u);
    // A link named itself is changed itself; nothing is reached through it.
    const std::string folderLink = tree_ + "/Contents/Outside";
    ASSERT_EQ(::symlink(outside_.c_str(), folderLink.c_str()), 0);
    EXPECT_TRUE(helper_->changeOwner("nobody:65534", folderLink));
    EXPECT_TRUE(helper_->giveOwnerFullRights(folderLink));
    EXPECT_TRUE(helper_->clearImmutable(folderLink));
    EXPECT_EQ(statOf(folderLink).st_uid, kNobody);
    EXPECT_EQ(statOf(outside_).st_uid, 0u);
    EXPECT_EQ(statOf(victim_).st_uid, 0u);
    EXPECT_EQ(statOf(victim_).st_mode & 07777, 0600u);
}

TEST_F(HelperTest, ClearsLockedFlagBelowAFolder) {
    ASSERT_TRUE(setLocked(tree_ + "/Contents/MacOS/App", true));
    ASSERT_TRUE(setLocked(tree_ + "/Contents", true));
    ASSERT_TRUE(helper_->clearImmutable(tree_));
    EXPECT_FALSE(isLocked(tree_ + "/Contents/MacOS/App"));
    EXPECT_FALSE(isLocked(tree_ + "/Contents"));
}

TEST_F(HelperTest, GivesOwnerFullRightsKeepingGroupAndOtherBits) {
    const std::vector<std::pair<mode_t, mode_t>> cases{
        {0444, 0744}, {0555, 0755}, {04755, 0755}, {0, 0700}, {02640, 0740}};
    for (const auto& [before, after] : cases) {
        const std::string file = tree_ + "/Contents/MacOS/App";
        ::chmod(file.c_str(), before);
        ASSERT_TRUE(helper_->giveOwnerFullRights(tree_ + "/Contents/MacOS"));
        EXPECT_EQ(statOf(file).st_mode & 07777, after) << std::oct << before;
    }
}

TEST_F(HelperTest, RestoresTheOwnerOfAFileTheRunWroteAndNothingElse) {
    EXPECT_TRUE(helper_->restoreOwner("root:root", written_));
    EXPECT_EQ(statOf(written_).st_uid, 0u);
    // Now root's, it is no longer one the user wrote.
    EXPECT_FALSE(helper_->restoreOwner("65534:65534", written_));
    EXPECT_EQ(statOf(written_).st_uid, 0u);
}

TEST_F(HelperTest, RefusesEveryPathOutsideItsLaunchScope) {
    const std::string linkedFolder = tree_ + "/Linked";
    ASSERT_EQ(::symlink(outside_.c_str(), linkedFolder.c_str()), 0);
    ASSERT_EQ(::link(victim_.c_str(), (tree_ + "/hard").c_str()), 0);
    const std::string outsideName = fs::path(outside_).filename().string();

    struct Case {
        const char* what;
        HelperRequest request;
    };
    using Op = HelperOperation;
    const std::vector<Case> refused{
        {"relative", {Op::ClearImmutable, {}, "tmp/x"}},
        {"outside the folder", {Op::ChangeOwner, "65534:65534", victim_}},
        {"a sibling of the target", {Op::ChangeOwner, "65534:65534", sibling_}},
        {"a sibling unlocked", {Op::ClearImmutable, {}, sibling_}},
        {"a sibling's rights", {Op::GiveOwnerFullRights, {}, sibling_}},
        {"the target's folder", {Op::GiveOwnerFullRights, {}, folder_}},
        {"above", {Op::ChangeOwner, "65534:65534", "/tmp"}},
        {"the root", {Op::ChangeOwner, "65534:65534", "/"}},
        {"dot-dot", {Op::ChangeOwner, "65534:65534", tree_ + "/../../" + outsideName + "/victim"}},
        {"ends in dot-dot", {Op::ChangeOwner, "65534:65534", tree_ + "/Contents/.."}},
        {"through a link", {Op::ChangeOwner, "65534:65534", linkedFolder + "/victim"}},
        {"hard link", {Op::ChangeOwner, "65534:65534", tree_ + "/hard"}},
        {"to another user", {Op::ChangeOwner, "root:root", tree_ + "/Contents/Info.plist"}},
        {"unknown user", {Op::ChangeOwner, "no-such-user-k:root", tree_}},
        {"owner without group", {Op::ChangeOwner, "65534", tree_}},
        {"restore of a file not declared", {Op::RestoreOwner, "root:root", sibling_}},
        {"restore of a file the user did not write",
         {Op::RestoreOwner, "65534:65534", tree_ + "/Contents/Info.plist"}},
        {"restore of a folder", {Op::RestoreOwner, "65534:65534", tree_}},
        {"restore outside", {Op::RestoreOwner, "65534:65534", victim_}},
        {"a declaration after the start", {Op::DeclareRepair, {}, victim_}},
        {"the sibling declared late", {Op::DeclareRestore, {}, sibling_}},
        {"declared late, then used", {Op::ChangeOwner, "65534:65534", victim_}},
        {"declared late, then restored", {Op::RestoreOwner, "65534:65534", sibling_}},
    };
    for (const Case& c : refused) {
        HelperReply reply = helper_->send(c.request);
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_FALSE(reply.error.empty()) << c.what;
    }
    for (const std::string& item : {victim_, sibling_, folder_, tree_, tree_ + "/Contents"})
        EXPECT_EQ(statOf(item).st_uid, 0u) << item;
    EXPECT_EQ(statOf(sibling_).st_mode & 07777, 0755u);
    // Still answering.
    EXPECT_TRUE(helper_->changeOwner("65534:65534", tree_ + "/Contents/Info.plist"));
}

/// Gives a raw helper its scope, one path to repair, and reads its ready line.
void giveScope(RawHelper& helper, const std::string& repair) {
    helper.write(frame("scope-repair" + std::string(1, '\0') + repair));
    helper.write(frame("scope-end"));
    EXPECT_EQ(helper.readLine(), "ready\n");
}

TEST(HelperProtocolTest, GarbageIsAnsweredWithAnErrorAndChangesNothing) {
    char folder[] = "/tmp/korvun-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/file";
    writeText(file, "x", 0444);
    RawHelper helper({kHelper, file});
    giveScope(helper, file);

    const std::vector<std::string> malformed{
        "",
        "rm -rf /",
        std::string("chown\0", 6) + file,
        std::string("owner-rwx\0\0", 11) + file,
        std::string("owner-rwx\0", 10) + file + std::string("\0extra", 6),
        std::string("allow\0", 6) + file,
        std::string("scope-end\0x", 11),
        std::string("sh\0-c\0id", 8),
        std::string("\xff\xfe\x00\x01", 4),
    };
    for (const std::string& body : malformed) {
        helper.write(frame(body));
        EXPECT_EQ(helper.readLine(), "error: malformed request\n");
    }
    EXPECT_EQ(statOf(file).st_mode & 07777, 0444u);

    helper.write(std::string("\x7f\xff\xff\xff", 4));
    EXPECT_EQ(helper.readLine(), "error: request too long\n");
    EXPECT_EQ(helper.exitStatus(), 1);
    fs::remove_all(folder);
}

TEST(HelperProtocolTest, EndsWhenItsCallerGoesAway) {
    char folder[] = "/tmp/korvun-helper-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/App";
    RawHelper quiet({kHelper, target});
    giveScope(quiet, target);
    quiet.closeInput();
    EXPECT_EQ(quiet.exitStatus(), 0);

    // Before its scope has come, too.
    RawHelper waiting({kHelper, target});
    waiting.closeInput();
    EXPECT_EQ(waiting.exitStatus(), 0);

    RawHelper cut({kHelper, target});
    giveScope(cut, target);
    cut.write(frame("unlock").substr(0, 6));
    cut.closeInput();
    EXPECT_EQ(cut.exitStatus(), 1);
    fs::remove_all(folder);
}

TEST(HelperProtocolTest, DoesNotStartForAnItemNoRunRepairs) {
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{kHelper},
                                               {kHelper, "tmp/App"},
                                               {kHelper, "/"},
                                               {kHelper, "/usr"},
                                               {kHelper, "/usr/"},
                                               {kHelper, "/tmp/.."},
                                               {kHelper, "/no/such/folder/App"},
                                               {kHelper, "/tmp/a", "/etc"}}) {
        std::string error;
        EXPECT_EQ(startHelperProcess(argv, {}, &error), nullptr) << argv.back();
        EXPECT_EQ(error, "the helper exited with status 64") << argv.back();
    }
}

TEST(HelperClientTest, TellsWhyNoHelperCameAndSurvivesOneThatGoes) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals{
        {{"/bin/sh", "-c", "exit 126"}, "the administrator prompt was dismissed"},
        {{"/bin/sh", "-c", "exit 127"}, "not authorized"},
        {{"/bin/echo", "hello"}, "unexpected greeting from the helper"},
        {{"/no/such/program"}, "/no/such/program: No such file or directory"},
    };
    const HelperScope scope{"/tmp/x", {"/tmp/x"}, {"/tmp/y"}};
    for (const auto& [argv, why] : refusals) {
        std::string error;
        EXPECT_EQ(startHelperProcess(argv, scope, &error), nullptr) << why;
        EXPECT_EQ(error, why);
    }
    // Gone after its greeting: every request fails, and no SIGPIPE ends the caller.
    std::string error;
    auto gone = startHelperProcess({"/bin/sh", "-c", "echo ready"}, scope, &error);
    ASSERT_TRUE(gone) << error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gone->send({HelperOperation::ClearImmutable, {}, "/tmp/x"}).error,
                  "the helper has ended");
    }
}

TEST(HelperProtocolTest, RequestsRoundTrip) {
    for (const HelperRequest& request :
         {HelperRequest{HelperOperation::DeclareRepair, {}, "/a b/c"},
          HelperRequest{HelperOperation::DeclareRestore, {}, "/d"},
          HelperRequest{HelperOperation::EndOfScope, {}, {}},
          HelperRequest{HelperOperation::ChangeOwner, "u:g", "/x\ny"},
          HelperRequest{HelperOperation::ClearImmutable, {}, "/"},
          HelperRequest{HelperOperation::GiveOwnerFullRights, {}, "/z"},
          HelperRequest{HelperOperation::RestoreOwner, "root:wheel", "/w"}}) {
        const std::string encoded = encodeRequest(request);
        const auto* prefix = reinterpret_cast<const unsigned char*>(encoded.data());
        ASSERT_EQ(decodeFrameLength(prefix), encoded.size() - 4);
        EXPECT_EQ(decodeRequestBody(std::string_view(encoded).substr(4)), request);
    }
    EXPECT_FALSE(decodeReply("error: x").ok);
    EXPECT_EQ(decodeReply("error: x").error, "x");
    EXPECT_TRUE(decodeReply("ok").ok);
    EXPECT_FALSE(decodeReply("okay").ok);
}

} // namespace
} // namespace korvun::platform
