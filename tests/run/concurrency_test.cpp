// Digests and working copies made ahead on worker threads change nothing that shows: the
// same calls to the front end in the same order, the same run log, the same tree, also where
// later entries work on what earlier ones made.
#include "RunFixture.h"
#include "platform/WorkPool.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace korvun::testsupport {
namespace {

/// The bytes at exactly this path (a sidecar too, which the platform's reads route to forks).
Bytes readPlain(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class Concurrency : public RunFixture {
  protected:
    ~Concurrency() override { WorkPool::limitThreads(std::nullopt); }

    /// Every file below the folder with its bytes, sidecars included.
    static std::map<std::string, Bytes> tree(const std::string& folder) {
        std::map<std::string, Bytes> files;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
            if (item.is_regular_file())
                files[item.path().string().substr(folder.size())] = readPlain(item.path().string());
        }
        return files;
    }

    static Bytes numbered(int n, const std::string& word) {
        Bytes text;
        for (int line = 0; line < 12; ++line)
            text += word + " " + std::to_string(n) + " line " + std::to_string(line) + "\n";
        return text;
    }
};

struct Outcome {
    RunOutcome outcome;
    std::vector<std::string> calls;
    std::map<std::string, Bytes> tree;
};

TEST_F(Concurrency, LaterEntriesSeeWhatEarlierOnesMade) {
    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    patch.nameOfApp("Demo.app");
    auto fork = [](const std::string& path, const std::string& sha1) {
        return stringDictionary(
            {{"type", "DataForkCmp"}, {"originalPath", path}, {"newPath", path}, {"SHA1", sha1}});
    };
    // A file replaced by a created one, then patched through a link to its folder: no
    // comparison of the two paths tells that they name one file.
    patch.addFile(stringDictionary(
        {{"type", "Create"}, {"newPath", "/Contents/Sub/made.txt"}, {"SHA1", "0"}}));
    patch.createPayload("/Contents/Sub/made.txt", numbered(0, "made"));
    patch.addFile(fork("/Contents/alias/made.txt", "0"));
    patch.payload("/Data/Contents/alias/made.txt",
                  makeDiff(numbered(0, "made"), numbered(0, "made") + "and patched\n"));
    // Two patches of one file: the second patches what the first wrote under a new name.
    const Bytes first = numbered(1, "twice");
    Bytes second = first;
    second.replace(second.find("line 3"), 6, "LINE 3");
    Bytes third = second;
    third.replace(third.find("line 9"), 6, "LINE 9");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/twice.txt"},
                                    {"newPath", "/Contents/twice2.txt"},
                                    {"SHA1", sha1Text(first)}}));
    patch.payload("/Data/Contents/twice.txt", makeDiff(first, second));
    patch.addFile(fork("/Contents/twice2.txt", "0"));
    patch.payload("/Data/Contents/twice2.txt", makeDiff(second, third));
    // Independent files, one of them deleted, one whose diff does not apply.
    for (int n = 2; n < 30; ++n) {
        const std::string path = "/Contents/Files/f" + std::to_string(n) + ".txt";
        const Bytes before = numbered(n, "file");
        writeFileWithFork(at("Apps/Demo.app") + path, before);
        if (n == 7) {
            patch.addFile(
                stringDictionary({{"type", "Delete"}, {"originalPath", path}, {"SHA1", "0"}}));
            continue;
        }
        patch.addFile(fork(path, sha1Text(before)));
        patch.payload("/Data" + path, makeDiff(n == 11 ? numbered(99, "other") : before,
                                               before + "patched " + std::to_string(n) + "\n"));
    }
    ASSERT_TRUE(package.write());

    auto run = [&](std::optional<unsigned> threads) {
        platform::removeItem(at("Apps"));
        const std::string app = makeApp(at("Apps"), "v1\n");
        writeFileWithFork(app + "/Contents/Sub/made.txt", "the file the creation replaces\n");
        std::filesystem::create_directory_symlink("Sub", app + "/Contents/alias");
        writeFileWithFork(app + "/Contents/twice.txt", first);
        for (int n = 2; n < 30; ++n)
            writeFileWithFork(app + "/Contents/Files/f" + std::to_string(n) + ".txt",
                              numbered(n, "file"));
        WorkPool::limitThreads(threads);
        host.calls.clear();
        PatchSession session(host, resources);
        const RunOutcome outcome = session.run(app);
        return Outcome{outcome, host.calls, tree(at("Apps"))};
    };
    const Outcome inTurn = run(0u);
    const Outcome ahead = run(std::nullopt);
    const Outcome twoWorkers = run(2u);

    EXPECT_EQ(inTurn.outcome, RunOutcome::SkippedFiles);
    EXPECT_EQ(inTurn.tree.at("/Demo.app/Contents/Sub/made.txt"),
              numbered(0, "made") + "and patched\n");
    EXPECT_EQ(inTurn.tree.count("/Demo.app/Contents/twice.txt"), 0u);
    EXPECT_EQ(inTurn.tree.at("/Demo.app/Contents/twice2.txt"), third);
    EXPECT_EQ(inTurn.tree.count("/Demo.app/Contents/Files/f7.txt"), 0u);
    for (const Outcome* other : {&ahead, &twoWorkers}) {
        EXPECT_EQ(other->outcome, inTurn.outcome);
        EXPECT_EQ(other->calls, inTurn.calls);
        EXPECT_EQ(other->tree, inTurn.tree);
    }
}

} // namespace
} // namespace korvun::testsupport
