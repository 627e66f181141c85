// A patch's shared delta: one delta that makes several files, each entry naming its part.
// Applied at the first part's turn. A file the user changed fails its own part and those that
// copy bytes of it; any other fault fails every part, and no file changes.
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
    {"/Contents/MacOS/Demo", Bytes(3000, 'x') + Bytes("\0\r\n old tail", 12),
     Bytes(3000, 'x') + "new tail", ""},
    {"/Contents/Resources/forked.txt", "line one\nline two\n", "line one\nline 2\n", "a fork\n"},
    {"/Contents/Resources/was-empty", "", "now it holds something\n", ""},
};

Bytes notes(const std::string& change) {
    Bytes text;
    for (int line = 1; line <= 40; ++line)
        text += "note " + std::to_string(line) + " of 40" + (line == 20 ? change : std::string()) +
                "\n";
    return text;
}

/// kFiles, and a file whose new bytes are a copy of another's old ones.
const std::vector<FileChange> kWithACopy = [] {
    std::vector<FileChange> files = kFiles;
    files.insert(files.begin() + 1,
                 {"/Contents/Resources/notes.txt", notes(""), notes(" (new)"), ""});
    files.push_back({"/Contents/Resources/copy.txt", "not yet a copy\n", notes(""), ""});
    return files;
}();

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
    PatchBuilder& start(const std::string& name, const std::vector<FileChange>& files = kFiles) {
        app = makeApp(at(name), "v1\n");
        for (const FileChange& file : files) {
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
    void addEntries(PatchBuilder& patch, const std::vector<std::int64_t>& parts,
                    const std::vector<FileChange>& files = kFiles) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            const FileChange& file = files[k];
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

    /// The lines of the part entries' files, each patched or not as told (all alike: none).
    std::vector<RecordedLogLine> partLines(bool patched,
                                           const std::vector<FileChange>& files = kFiles,
                                           std::vector<bool> each = {}) const {
        each.resize(files.size(), patched);
        std::vector<RecordedLogLine> lines;
        for (std::size_t k = 0; k < files.size(); ++k)
            lines.push_back({"Data of file : " + app + files[k].path +
                                 (each[k] ? " -> patched\n" : " can't be patched\n"),
                             each[k] ? LogColour::Black : LogColour::Red});
        return lines;
    }

    /// The run log's lines about the part entries' files, in order.
    std::vector<RecordedLogLine>
    linesAboutParts(const std::vector<FileChange>& files = kFiles) const {
        std::vector<RecordedLogLine> lines;
        for (const RecordedLogLine& line : host.runLog)
            for (const FileChange& file : files)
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

TEST_P(SharedDelta, AChangedFileSkipsItselfAndTheFilesThatCopyIt) {
    const std::string changed = kWithACopy[1].path;
    PatchBuilder& patch = start("Apps", kWithACopy);
    patch.payload("/SharedDelta", sharedDelta(kWithACopy));
    addEntries(patch, {1, 2, 3, 4, 5}, kWithACopy);
    writeFileWithFork(app + changed, notes(" (the user's)"), "");
    host.answer(QuestionId::FilesDiffer, Answer::Alternate); // skip what differs
    host.runLog.clear();

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles) << host.runLogText();

    const std::vector<bool> patched = {true, false, true, true, false};
    for (std::size_t k = 0; k < kWithACopy.size(); ++k) {
        const FileChange& file = kWithACopy[k];
        const Bytes expected = file.path == changed ? notes(" (the user's)")
                               : patched[k]         ? file.to
                                                    : file.from;
        EXPECT_EQ(contents(app + file.path), expected) << file.path;
        EXPECT_EQ(forkOf(app + file.path), file.fork) << file.path;
    }
    EXPECT_EQ(linesAboutParts(kWithACopy), partLines(false, kWithACopy, patched));
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 2 files were skipped)");
    const std::vector<std::string> why = {
        "Error: part 2 of the shared delta is not applied: its file is not the one the delta was "
        "made from, or its entry has no SHA1 to tell",
        "Error: part 5 of the shared delta is not applied: it copies bytes of a file that is not "
        "the one the delta was made from"};
    for (const std::string& line : why)
        EXPECT_NE(std::find(devLog.begin(), devLog.end(), line), devLog.end()) << line;
}

TEST_P(SharedDelta, RefusedAsAWholeWithEveryFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> parts; ///< each entry's sharedDeltaPart; fewer: none
        std::function<void(Bytes&)> spoil = nullptr;
        bool filesChanged = false; ///< the user changed every part's file before the run
    };
    const std::vector<Case> cases = {
        // No part is left that the delta could make.
        {"every part's file changed", {1, 2, 3}, nullptr, true},
        {"damaged", {1, 2, 3}, [](Bytes& delta) { delta[delta.size() - 3] ^= 0x21; }},
        // Its own digest vouches for the steps that make the parts whose files are as they were.
        {"its own digest damaged",
         {1, 2, 3},
         [](Bytes& delta) { delta[formats::kDeltaHeaderSize] ^= 0x01; }},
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
        const bool changed = c.filesChanged;
        if (changed) {
            for (const FileChange& file : kFiles)
                writeFileWithFork(app + file.path, "changed by the user\n", file.fork);
            host.answer(QuestionId::FilesDiffer, Answer::Alternate); // skip what differs
        }
        host.runLog.clear();

        EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles) << host.runLogText();
        for (const FileChange& file : kFiles) {
            const Bytes expected = changed ? "changed by the user\n" : file.from;
            EXPECT_EQ(contents(app + file.path), expected) << file.path;
            EXPECT_EQ(forkOf(app + file.path), file.fork) << file.path;
        }
        EXPECT_EQ(contents(app + "/Contents/notes.txt"), "a\nB\n"); // not a part: patched
        EXPECT_EQ(linesAboutParts(), partLines(false));
        EXPECT_EQ(host.statusText, "Demo.app has been patched (but 3 files were skipped)");
    }
}

TEST_P(SharedDelta, AResourceForkEntryThatNamesAPartIsRefusedWithTheDelta) {
    PatchBuilder& patch = start("Apps");
    patch.payload("/SharedDelta", sharedDelta(kFiles));
    addEntries(patch, {1, 2, 3});
    writeFileWithFork(app + "/Contents/other", "data\n", "a fork\n");
    patch.rsrcDiff("/Contents/other", "a fork\n", "a new fork\n");
    auto entry = stringDictionary({{"type", "RsrcForkCmp"},
                                   {"originalPath", "/Contents/other"},
                                   {"newPath", "/Contents/other"},
                                   {"SHA1", sha1Text("a fork\n")}});
    entry["sharedDeltaPart"] = plistInteger(1);
    patch.addFile(entry);
    host.runLog.clear();

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles) << host.runLogText();
    EXPECT_EQ(forkOf(app + "/Contents/other"), "a fork\n");
    for (const FileChange& file : kFiles)
        EXPECT_EQ(contents(app + file.path), file.from) << file.path;
    EXPECT_NE(
        host.runLogText().find("Rsrc of file : " + app + "/Contents/other can't be patched\n"),
        std::string::npos)
        << host.runLogText();
    EXPECT_EQ(host.statusText, "Demo.app has been patched (but 4 files were skipped)");
}

TEST_P(SharedDelta, TheRoomCheckCountsWhatEachPartMakes) {
    const std::vector<FileChange> grows = {
        {"/Contents/Resources/grows", "small\n", Bytes(3 << 20, 'y'), ""}};
    PatchBuilder& patch = start("Apps", grows);
    patch.payload("/SharedDelta", sharedDelta(grows));
    addEntries(patch, {1}, grows);
    ASSERT_TRUE(package.write());
    PatchSession session(host, resources);
    // The journal's allowance and the old bytes fit; the new bytes do not.
    session.setFreeSpaceProbe([](const std::string&) { return std::uint64_t(2) << 20; });

    EXPECT_EQ(session.run(app), RunOutcome::NothingPatched);
    EXPECT_TRUE(host.statusText.starts_with("There is not enough room on the disk: "))
        << host.statusText;
    EXPECT_EQ(contents(app + grows[0].path), grows[0].from);
}

INSTANTIATE_TEST_SUITE_P(Settings, SharedDelta,
                         ::testing::Values(Setting{"InTurn", false, false},
                                           Setting{"Ahead", true, false},
                                           Setting{"CompressedAhead", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvun::testsupport
