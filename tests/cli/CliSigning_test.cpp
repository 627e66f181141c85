// korvun-cli keygen, sign, verify and apply on a signed package, in-process, on the demo.
#include "cli/Cli.h"
#include "cli/CliSigning.h"
#include "support/CliFolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::cli {
namespace {
namespace fs = std::filesystem;

const fs::path kDemo = fs::path(KORVUN_SOURCE_DIR) / "examples/demo";

using Result = testsupport::CliResult;

class CliSigningTest : public testsupport::CliFolderTest {
  protected:
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    static std::string firstLine(const std::string& file) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(CliSigningTest, KeygenSignVerifyAndApplyAgree) {
    Result made = run({"keygen", "--out", path("key")});
    ASSERT_EQ(made.status, kExitSuccess) << made.err;
    EXPECT_EQ(made.out, firstLine(path("key.pub")) + "\n");
    EXPECT_EQ(made.out.rfind("korvun-ed25519:", 0), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(path("key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(run({"keygen", "--out", path("key")}).status, kExitSigningFailed);
    ASSERT_EQ(run({"keygen", "--out", path("other")}).status, kExitSuccess);

    const std::string resources = path("Resources");
    Result built = run({"build", "--from", (kDemo / "Demo.app").string(), "--to",
                        (kDemo / "Expected/Demo.app").string(), "--resources", resources, "--sign",
                        path("key")});
    ASSERT_EQ(built.status, kExitSuccess) << built.err;
    EXPECT_NE(built.out.find("Signed " + resources), std::string::npos) << built.out;
    EXPECT_EQ(run({"lint", "--resources", resources}).status, kExitSuccess);

    const std::string signer = "Signed by " + firstLine(path("key.pub"));
    struct Row {
        const char* name;
        std::vector<std::string> trust;
        int status;
        std::string line;
    };
    const Row rows[] = {
        {"no trust asked", {}, kExitVerifySigned, "The key is not trusted\n"},
        {"trusted .pub", {path("key.pub")}, kExitVerifySigned, "The key is trusted\n"},
        {"trusted line", {firstLine(path("key.pub"))}, kExitVerifySigned, "The key is trusted\n"},
        {"another key", {path("other.pub")}, kExitVerifyUntrusted, "The key is not trusted\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"verify", "--resources", resources};
        for (const std::string& key : row.trust)
            args.insert(args.end(), {"--trust", key});
        Result verified = run(args);
        EXPECT_EQ(verified.status, row.status) << row.name << verified.out;
        EXPECT_EQ(verified.out.rfind(signer, 0), 0u) << row.name << verified.out;
        EXPECT_NE(verified.out.find(row.line), std::string::npos) << row.name << verified.out;
    }
    EXPECT_EQ(run({"verify", "--resources", resources, "--trust", "korvun-ed25519:nope"}).status,
              kExitUsage);

    fs::copy(kDemo / "Demo.app", folder_ / "Demo.app", fs::copy_options::recursive);
    const std::string target = path("Demo.app");
    EXPECT_EQ(run({"apply", "--resources", resources, "--require-signature", "--trust",
                   path("other.pub"), target})
                  .status,
              kExitPackageUnreadable);
    { std::ofstream(resources + "/Patch1/patch.plist", std::ios::app) << " "; }
    Result altered = run({"verify", "--resources", resources});
    EXPECT_EQ(altered.status, kExitVerifyAltered);
    EXPECT_NE(altered.out.find("The package cannot be trusted: Patch1/patch.plist was changed\n"),
              std::string::npos)
        << altered.out;
    Result refused = run({"apply", "--resources", resources, target});
    EXPECT_EQ(refused.status, kExitPackageUnreadable);
    EXPECT_NE(refused.out.find("The patch package cannot be trusted: Patch1/patch.plist was "
                               "changed\n"),
              std::string::npos)
        << refused.out;

    ASSERT_EQ(run({"sign", "--resources", resources, "--key", path("key")}).status, kExitSuccess);
    Result applied = run({"apply", "--resources", resources, "--require-signature", "--trust",
                          path("key.pub"), target});
    EXPECT_EQ(applied.status, kExitSuccess) << applied.out << applied.err;
    EXPECT_EQ(applied.out.rfind("Package signed by " + firstLine(path("key.pub")), 0), 0u)
        << applied.out;

    fs::remove(resources + "/Signature.plist");
    EXPECT_EQ(run({"verify", "--resources", resources}).status, kExitVerifyNotSigned);
}

} // namespace
} // namespace korvun::cli
