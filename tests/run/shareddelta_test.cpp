// A patch's shared delta: one delta that makes several files, each entry naming its part.
// Applied at the first part's turn as a whole; any fault fails every part, and no file changes.
#include "RunFixture.h"
#include "formats/BinaryDelta.h"
#include "platform/WorkPool.h"

#include <sys/stat.h>

#include <functional>

namespace korvun::testsupport {
namespace {

struct FileChange {
    std::string path;
    Bytes from;
    Bytes to;
    Bytes fork; ///< the file's resource fork, which the patch keeps
};

const std::vector<FileChange> kFiles = {
    {"/Contents/MacOS/Demo", Bytes(3000, 'x') + "\0\r\n old tail", Bytes(3000, 'x') + "new tail",
     ""},
    {"/Contents/Resources/forked.txt", "line one\nline two\n", "line one\nline 2\n", "a fork\n"},
    {"/Contents/Resources/was-empty", "", "now it holds something\n", ""},
};

Bytes sharedDelta(const std::vector<FileChange>& files) {
    Bytes old, fresh;
    formats::DeltaBuildOptions options;
    for (const FileChange& file : files) {
        old += file.from;
        fresh += file.to;
        options.parts.push_back({file.from.size(), file.to.size()});
    }
    return *formats::makeBinaryDelta(old, fresh, options);
}

struct Setting {
    const char* name;
    bool lookAhead;  ///< other entries are prepared on the pool ahead of their turn
    bool compressed; ///< the patch's payloads are containers
};

class SharedDelta : public RunFixture, public ::testing::WithParamInterface<Setting> {
  protected:
    SharedDelta() {
        if (!GetParam().lookAhead)
            WorkPool::limitThreads(0);
    }
    ~SharedDelta() override { WorkPool::limitThreads(std::nullopt); }

    /// A fresh target and package of its own, with the files as they were.
    PatchBuilder& start(const std::string& name) {
        app = makeApp(at(name), "v1\n");
        for (const FileChange& file : kFiles) {
            writeFileWithFork(app + file.path, file.from, file.fork);
            ::chmod((app + file.path).c_str(), 0644);
        }
        writeFileWithFork(app + "/Contents/notes.txt", "a\nb\n");
        resources = at(name + "/Resources");
        package = PackageBuilder(resources);
        PatchBuilder& patch =
            package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
        if (GetParam().compressed)
            patch.compressed();
        return patch;
    }

    /// The part entries, with a text diff of another file between the first two; parts: each
    /// entry's sharedDeltaPart (fewer: the rest have none).
    void addEntries(PatchBuilder& patch, const std::vector<std::int64_t>& parts) {
        for (std::size_t k = 0; k < kFiles.size(); ++k) {
            const FileChange& file = kFiles[k];
            auto entry = stringDictionary({{"type", "DataForkCmp"},
                                           {"originalPath", file.path},
                                           {"newPath", file.path},
                                           {"SHA1", sha1Text(file.from)}});
            if (k < parts.size())
                entry["sharedDeltaPart"] = plistInteger(parts[k]);
            entry["filePosixPermissions"] = plistInteger(0600);
            patch.addFile(entry);
            if (k == 0) {
                patch.dataDiff("/Contents/notes.txt", "a\nb\n", "a\nB\n");
                patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                                {"originalPath", "/Contents/notes.txt"},
                                                {"newPath", "/Contents/notes.txt"},
                                                {"SHA1", sha1Text("a\nb\n")}}));
            }
        }
    }

    std::vector<RecordedLogLine> partLines(bool patched) const {
        std::vector<RecordedLogLine> lines;
        for (const FileChange& file : kFiles)
            lines.push_back({"Data of file : " + app + file.path +
                                 (patched ? " -> patched\n" : " can't be patched\n"),
                             patched ? LogColour::Black : LogColour::Red});
        return lines;
    }

    /// The run log's lines about the part entries' files, in order.
    std::vector<RecordedLogLine> linesAboutParts() const {
        std::vector<RecordedLogLine> lines;
        for (const RecordedLogLine& line : host.runLog)
            for (const FileChange& file : kFiles)
                if (line.text.starts_with("Data of file : " + app + file.path + " "))
                    lines.push_back(line);
        return lines;
    }

    std::string app;
};

TEST_P(SharedDelta, MakesEveryPartsFile) {
    PatchBuilder& patch = start("Apps");
    patch.payload("/SharedDelta", sharedDelta(kFiles));
    addEntries(patch, {1, 2, 3});
    EXPECT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();
    for (const FileChange& file : kFiles) {
        EXPECT_EQ(contents(app + file.path), file.to) << file.path;
        EXPECT_EQ(forkOf(app + file.path), file.fork) << file.path;
        EXPECT_EQ(platform::attributes(app + file.path)->permissions, 0600u) << file.path;
    }
    EXPECT_EQ(contents(app + "/Contents/notes.txt"), "a\nB\n");
    EXPECT_EQ(linesAboutParts(), partLines(true));
}

TEST_P(SharedDelta, RefusedAsAWholeWithEveryFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> parts; ///< each entry's sharedDeltaPart; fewer: none
        std::function<void(Bytes&)> spoil = nullptr;
        std::string changedByUser = ""; ///< a part's file the user changed before the run
    };
    const std::vector<Case> cases = {
        {"a part's file changed", {1, 2, 3}, nullptr, kFiles[1].path},
        {"damaged", {1, 2, 3}, [](Bytes& delta) { delta[delta.size() - 3] ^= 0x21; }},
        {"missing", {1, 2, 3}, [](Bytes& delta) { delta.clear(); }},
        {"a part out of range", {1, 2, 4}},
        {"a part claimed twice", {1, 1, 3}},
        {"a part numbered 0", {1, 2, 0}},
        {"a part claimed by no entry", {1, 2}},
        // A program that does not know the key finds no diff for the entries.
        {"the key unknown", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchBuilder& patch = start("case" + std::to_string(++n));
        Bytes delta = sharedDelta(kFiles);
        if (c.spoil)
            c.spoil(delta);
        if (!delta.empty())
            patch.payload("/SharedDelta", delta);
        addEntries(patch, c.parts);
        if (!c.changedByUser.empty()) {
            writeFileWithFork(app + c.changedByUser, "changed by the user\n", "a fork\n");
            host.answer(QuestionId::FilesDiffer, Answer::Alternate); // skip what differs
        }
        host.runLog.clear();

        EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles) << host.runLogText();
        for (const FileChange& file : kFiles) {
            const Bytes expected =
                file.path == c.changedByUser ? "changed by the user\n" : file.from;
            EXPECT_EQ(contents(app + file.path), expected) << file.path;
            EXPECT_EQ(forkOf(app + file.path), file.fork) << file.path;
        }
        EXPECT_EQ(contents(app + "/Contents/notes.txt"), "a\nB\n"); // not a part: patched
        EXPECT_EQ(linesAboutParts(), partLines(false));
        EXPECT_EQ(host.statusText, "Demo.app has been patched (but 3 files were skipped)");
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SharedDelta,
                         ::testing::Values(Setting{"InTurn", false, false},
                                           Setting{"Ahead", true, false},
                                           Setting{"CompressedAhead", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvun::testsupport
