#include "redo_prebinding/Tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Prebinding.h"
#include "redo_prebinding/MachOFixtures.h"

namespace korvun::prebinding {
namespace {

namespace fs = std::filesystem;
using fixtures::Variant;

class RedoPrebindingTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "redo_prebinding_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static std::vector<uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    int run(const std::vector<std::string>& arguments) {
        out_.str({});
        err_.str({});
        return runTool(arguments, out_, err_);
    }

    fs::path dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

TEST_F(RedoPrebindingTool, RewritesAPreboundFileInPlaceKeepingItsMode) {
    const fs::path path = write("app", fixtures::buildFat(Variant::Prebound));
    fs::permissions(path, fs::perms(0751));

    EXPECT_EQ(run({"-i", "-u", path.string()}), kExitSuccess);
    EXPECT_EQ(read(path), fixtures::buildFat(Variant::Unbound, {}));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0751));
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no file left beside it";
}

TEST_F(RedoPrebindingTool, RewritesTheTargetOfASymbolicLink) {
    const fs::path target =
        write("app", fixtures::buildImage(fixtures::kPowerPC, Variant::Prebound));
    const fs::path link = dir_ / "link";
    fs::create_symlink(target, link);

    EXPECT_EQ(run({"-u", "-i", link.string()}), kExitSuccess);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), fixtures::buildImage(fixtures::kPowerPC, Variant::Unbound, {}));
}

TEST_F(RedoPrebindingTool, LeavesFilesThatNeedNoChangeUntouched) {
    const std::string text = "plain text, no Mach-O here\n";
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"text", std::vector<uint8_t>(text.begin(), text.end())},
        {"empty", {}},
        {"unbound", fixtures::buildFat(Variant::Unbound, {})},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path path = write(name, bytes);
        const ino_t inode = inodeOf(path);
        EXPECT_EQ(run({"-i", "-u", path.string()}), kExitSuccess);
        EXPECT_EQ(read(path), bytes);
        EXPECT_EQ(inodeOf(path), inode) << "not rewritten";
        EXPECT_EQ(err_.str(), "");
    }
}

TEST_F(RedoPrebindingTool, RejectsADamagedFileLeavingItAsItWas) {
    std::vector<uint8_t> bytes = fixtures::buildImage(fixtures::kX86_64, Variant::Prebound);
    bytes.resize(0x2010);
    const fs::path path = write("damaged", bytes);

    EXPECT_EQ(run({"-i", "-u", path.string()}), kExitFailure);
    EXPECT_EQ(read(path), bytes);
    EXPECT_EQ(err_.str(), "redo_prebinding: " + path.string() +
                              ": damaged Mach-O file: segment __LINKEDIT runs past the end of the "
                              "file; the file was left as it was\n");
}

TEST_F(RedoPrebindingTool, ReportsFilesItCannotRead) {
    const fs::path missing = dir_ / "missing";
    EXPECT_EQ(run({"-i", "-u", missing.string()}), kExitFailure);
    EXPECT_NE(err_.str().find("redo_prebinding: " + missing.string() + ": "), std::string::npos);

    EXPECT_EQ(run({"-i", "-u", dir_.string()}), kExitFailure);
    EXPECT_NE(err_.str().find("not a regular file"), std::string::npos);
}

TEST_F(RedoPrebindingTool, AcceptsOnlyItsOwnCommandLine) {
    const struct {
        std::vector<std::string> arguments;
        const char* problem;
    } cases[] = {
        {{}, "the options -i and -u are both required"},
        {{"-u", "f"}, "the options -i and -u are both required"},
        {{"-i", "-u"}, "no file given"},
        {{"-i", "-u", "f", "g"}, "more than one file given"},
        {{"-i", "-i", "-u", "f"}, "option -i given twice"},
        {{"-i", "-u", "-c", "f"}, "unknown option -c"},
        {{"--help", "f"}, "unknown option --help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        EXPECT_EQ(run(c.arguments), kExitUsage);
        EXPECT_EQ(err_.str(), std::string("redo_prebinding: ") + c.problem +
                                  "\nusage: redo_prebinding -i -u FILE\n");
    }

    EXPECT_EQ(run({"--help"}), kExitSuccess);
    EXPECT_EQ(out_.str().rfind("usage: redo_prebinding -i -u FILE\n", 0), 0u);
    EXPECT_EQ(run({"--version"}), kExitSuccess);
    EXPECT_EQ(out_.str().rfind("redo_prebinding (Korvun) ", 0), 0u);

    const fs::path dashed =
        write("-file", fixtures::buildImage(fixtures::kPowerPC, Variant::Prebound));
    EXPECT_EQ(run({"-i", "-u", "--", dashed.string()}), kExitSuccess);
}

// The run's prebinding task starts the installed tool as RESOURCES/tools/redo_prebinding/.
TEST_F(RedoPrebindingTool, ThePrebindingTaskRunsTheTool) {
    const fs::path resources = dir_ / "Resources";
    fs::create_directories(resources / "tools" / "redo_prebinding");
    fs::create_symlink(fs::path(KORVUN_BINARY_DIR) / "src" / "redo_prebinding",
                       resources / "tools" / "redo_prebinding" / "redo_prebinding");
    const fs::path path = write("app", fixtures::buildImage(fixtures::kX86_64, Variant::Prebound));

    Prebinding task(resources.string());
    task.unprebindFile(path.string());
    EXPECT_TRUE(task.isFinished());
    EXPECT_FALSE(task.hasError());
    EXPECT_EQ(read(path), fixtures::buildImage(fixtures::kX86_64, Variant::Unbound, {}));

    std::vector<uint8_t> damaged = fixtures::buildImage(fixtures::kPowerPC, Variant::Prebound);
    damaged.resize(0x2010);
    const fs::path broken = write("broken", damaged);
    Prebinding failing(resources.string());
    failing.unprebindFile(broken.string());
    EXPECT_TRUE(failing.hasError());
    EXPECT_EQ(read(broken), damaged);
}

} // namespace
} // namespace korvun::prebinding
