// The package builder, proven independently: every package it writes is applied with the patch
// run to a fresh copy of the old version, and the result compared with the new version here.
#include "authoring/Lint.h"
#include "authoring/PackageWriter.h"
#include "formats/BinaryDelta.h"
#include "package/Package.h"
#include "platform/FileSystem.h"
#include "platform/Forks.h"
#include "platform/TempFolder.h"
#include "run/PatchSession.h"
#include "support/FakeRunHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace korvun::package {
namespace {
namespace fs = std::filesystem;

/// One file of a version as a test describes it.
struct Spec {
    Bytes data;
    Bytes fork;
    std::string type; ///< four characters, or empty
    std::string creator;
    mode_t mode = 0644;
};
/// A version: path below the item -> file; a path ending in "/" is an empty folder.
using Version = std::map<std::string, Spec>;

std::uint32_t code(const std::string& text) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    return value;
}

void writeVersion(const std::string& root, const Version& version) {
    // A version of one file under the key "" is that file itself.
    if (!version.count("")) {
        ASSERT_TRUE(platform::createDirectories(root));
    }
    for (const auto& [path, spec] : version) {
        if (path.ends_with("/")) {
            ASSERT_TRUE(platform::createDirectories(root + path));
            continue;
        }
        const std::string file = root + path;
        ASSERT_TRUE(platform::createDirectories(platform::deletingLastPathComponent(file)));
        ASSERT_TRUE(platform::writeFile(file, spec.data));
        if (!spec.fork.empty()) {
            ASSERT_TRUE(platform::writeResourceFork(file, spec.fork));
        }
        if (!spec.type.empty() || !spec.creator.empty()) {
            ASSERT_TRUE(platform::writeFinderInfo(file, {code(spec.type), code(spec.creator), 0}));
        }
        ASSERT_EQ(::chmod(file.c_str(), spec.mode), 0);
    }
}

/// What differs between the tree at root and the version, as readable lines.
std::vector<std::string> differences(const std::string& root, const Version& version) {
    std::vector<std::string> out;
    std::map<std::string, bool> seen; // path -> is a folder
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        if (platform::isSidecarName(name))
            continue;
        std::string relative = "/" + fs::relative(entry.path(), root).string();
        seen[entry.is_directory() ? relative + "/" : relative] = entry.is_directory();
    }
    for (const auto& [path, spec] : version) {
        if (path.ends_with("/")) {
            if (!seen.count(path))
                out.push_back(path + " missing");
            continue;
        }
        const std::string file = root + path;
        if (!seen.count(path)) {
            out.push_back(path + " missing");
            continue;
        }
        if (platform::readFile(file) != spec.data)
            out.push_back(path + " data differs");
        if (platform::readResourceFork(file).value_or("?") != spec.fork)
            out.push_back(path + " fork differs");
        auto info = platform::readFinderInfo(file);
        if (!info || info->typeCode != code(spec.type) || info->creatorCode != code(spec.creator))
            out.push_back(path + " type or creator differs");
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 07777) != spec.mode)
            out.push_back(path + " mode differs");
    }
    for (const auto& [path, isFolder] : seen) {
        bool expected = version.count(path) != 0;
        for (const auto& [other, spec] : version)
            expected = expected || other.starts_with(path);
        if (!expected)
            out.push_back(path + " should not exist");
    }
    return out;
}

/// A large text, so that a diff of a few lines is smaller than a whole copy.
Bytes lines(const std::string& word, int count, const std::string& end = "\n") {
    Bytes text;
    for (int i = 0; i < count; ++i)
        text += word + " line " + std::to_string(i) + end;
    return text;
}

Bytes binary(int seed, std::size_t size) {
    Bytes bytes(size, '\0');
    unsigned state = static_cast<unsigned>(seed);
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>((state >> 16) % 7 == 0 ? 0 : (state >> 8) & 0xff);
    }
    return bytes;
}

Bytes infoPlist(const std::string& version) {
    return "<plist><dict><key>CFBundleShortVersionString</key><string>" + version +
           "</string></dict></plist>\n" + lines("padding", 40);
}

class PackageWriterTest : public ::testing::Test {
  protected:
    std::string at(const std::string& relative) const { return scratch.path() + "/" + relative; }

    std::string version(const std::string& name, const Version& files,
                        const std::string& item = "Demo.app") {
        const std::string root = at(name + "/" + item);
        writeVersion(root, files);
        return root;
    }

    BuildOptions options(const std::string& from, const std::string& to) const {
        BuildOptions options;
        options.oldPath = from;
        options.newPath = to;
        options.resources = resources;
        return options;
    }

    /// Applies the package to a fresh copy of the item and compares the result with the
    /// version the chain should end at.
    void expectRunBrings(const std::string& item, const Version& expected,
                         const std::string& resultName) {
        const std::string folder = at("apply" + std::to_string(++applies));
        ASSERT_TRUE(platform::createDirectories(folder));
        const std::string target = folder + "/" + platform::lastPathComponent(item);
        ASSERT_TRUE(platform::copyItem(item, target));
        testsupport::FakeRunHost host;
        PatchSession session(host, resources);
        EXPECT_EQ(session.run(target), RunOutcome::Success) << host.runLogText();
        const std::string result = folder + "/" + resultName;
        if (expected.size() == 1 && expected.count("")) {
            // A single file: compare it as a folder of one.
            const Spec& spec = expected.at("");
            EXPECT_EQ(platform::readFile(result), spec.data);
            EXPECT_EQ(platform::readResourceFork(result).value_or("?"), spec.fork);
            return;
        }
        EXPECT_EQ(differences(result, expected), std::vector<std::string>()) << host.runLogText();
    }

    BuildReport buildOk(const BuildOptions& options) {
        BuildReport report = buildPatch(options);
        EXPECT_TRUE(report.ok) << report.error
                               << (report.problems.empty() ? "" : report.problems[0]);
        EXPECT_TRUE(report.verified);
        EXPECT_TRUE(lintPackage(resources).clean());
        return report;
    }

    platform::TempFolder scratch;
    std::string resources = scratch.path() + "/Resources";
    int applies = 0;
};

struct RoundTrip {
    const char* name;
    Version from;
    Version to;
    bool compress = false;
};

const Bytes kText = lines("text", 60);
const Bytes kBinary = binary(1, 6000);

std::vector<RoundTrip> roundTrips() {
    Bytes changedText = kText;
    changedText.replace(changedText.find("text line 30"), 12, "TEXT LINE 30");
    Bytes changedBinary = kBinary;
    changedBinary.replace(3000, 40, Bytes(40, '\r'));
    changedBinary[10] = '\r';
    Bytes crText = lines("cr", 60, "\r\n");
    Bytes crChanged = crText;
    crChanged.replace(crChanged.find("cr line 20"), 10, "CR LINE 20");
    Bytes loneCr = lines("lone", 60, "\r");
    Bytes loneCrChanged = loneCr + "added\r";

    const Spec info1{infoPlist("1.0")}, info2{infoPlist("2.0")};
    return {
        {"TextChanges",
         {{"/Contents/Info.plist", info1}, {"/Contents/Resources/a.txt", {kText}}},
         {{"/Contents/Info.plist", info2}, {"/Contents/Resources/a.txt", {changedText}}}},
        {"CrLineEnds",
         {{"/Contents/Info.plist", info1}, {"/crlf.txt", {crText}}, {"/cr.txt", {loneCr}}},
         {{"/Contents/Info.plist", info2},
          {"/crlf.txt", {crChanged}},
          {"/cr.txt", {loneCrChanged}}}},
        {"BinaryChanges",
         {{"/Contents/Info.plist", info1}, {"/bin", {kBinary}}},
         {{"/Contents/Info.plist", info2}, {"/bin", {changedBinary}}}},
        {"Forks",
         {{"/Contents/Info.plist", info1},
          {"/rsrc-only", {kText, lines("fork", 50), "rsrc", "KRVN"}},
          {"/both", {kText, lines("fork", 50), "TEXT", "KRVN"}},
          {"/fork-added", {kText}}},
         {{"/Contents/Info.plist", info2},
          {"/rsrc-only", {kText, lines("fork", 51), "rsrc", "KRVN"}},
          {"/both", {changedText, lines("fork", 49), "TEXT", "KRVN"}},
          {"/fork-added", {kText, "a new fork\n"}}}},
        {"TypeCodesAndModes",
         {{"/Contents/Info.plist", info1},
          {"/typed", {kText, "", "TEXT", "ttxt"}},
          {"/tool", {kText, "", "", "", 0644}},
          {"/diffed", {kText, "", "", "", 0644}}},
         {{"/Contents/Info.plist", info2},
          {"/typed", {kText, "", "APPL", "KRVN"}},
          {"/tool", {kText, "", "", "", 0755}},
          {"/diffed", {changedText, "", "", "", 0600}}}},
        {"AddedAndRemovedFolders",
         {{"/Contents/Info.plist", info1},
          {"/Old/Deep/a.txt", {kText}},
          {"/Old/b.txt", {kText}},
          {"/turns-into-folder", {kText}}},
         {{"/Contents/Info.plist", info2},
          {"/New/Deep/c.txt", {kText, "fork\n", "TEXT", "ttxt", 0600}},
          {"/New/Empty/", {}},
          {"/New/tool", {"#!/bin/sh\n", "", "", "", 0755}},
          {"/turns-into-folder/x", {kText}}}},
        {"CompressedFolders",
         {{"/Contents/Info.plist", info1}, {"/Old/a.txt", {kText}}, {"/changed", {kText, "f\n"}}},
         {{"/Contents/Info.plist", info2},
          {"/New/Deep/c.txt", {kText, "fork\n"}},
          {"/New/tool", {"#!/bin/sh\n", "", "", "", 0755}},
          {"/New/empty-data", {"", "only a fork\n"}},
          {"/changed", {changedText, "g\n"}}},
         true},
    };
}

class PackageWriterRoundTrip : public PackageWriterTest,
                               public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PackageWriterRoundTrip, RunBringsOldToNew) {
    const RoundTrip& row = GetParam();
    const std::string from = version("v1", row.from);
    const std::string to = version("v2", row.to);
    BuildOptions build = options(from, to);
    build.compress = row.compress;
    const BuildReport report = buildOk(build);
    EXPECT_EQ(report.patchNumber, 1);
    expectRunBrings(from, row.to, "Demo.app");
}

INSTANTIATE_TEST_SUITE_P(Trees, PackageWriterRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PackageWriterTest, ChooseEntriesByWhatChanged) {
    Bytes changedText = kText;
    changedText.replace(changedText.find("text line 30"), 12, "TEXT LINE 30");
    const std::string from = version("v1", {{"/Contents/Info.plist", {infoPlist("1")}},
                                            {"/big", {kText}},
                                            {"/small", {"a\n"}},
                                            {"/fork", {kText, lines("f", 40)}},
                                            {"/gone", {kText}}});
    const std::string to = version("v2", {{"/Contents/Info.plist", {infoPlist("2")}},
                                          {"/big", {changedText}},
                                          {"/small", {"b\n"}},
                                          {"/fork", {kText, lines("f", 41)}},
                                          {"/new", {kText}}});
    const BuildReport report = buildOk(options(from, to));
    EXPECT_EQ(report.changed, 3); // Info.plist, big and fork by diff; small is smaller whole
    EXPECT_EQ(report.created, 2);
    EXPECT_EQ(report.deleted, 1);
    const auto description = Package(resources).readPatch(1);
    ASSERT_TRUE(description);
    std::map<std::string, std::string> types;
    for (int i = 1; i <= intForKey(&*description, "NumberOfFile"); ++i) {
        const auto* entry = subDictionary(&*description, numberedKey("File", i));
        types[textForKey(entry, "type").value_or("") + " " +
              textForKey(entry, "newPath")
                  .value_or(textForKey(entry, "originalPath").value_or(""))] =
            textForKey(entry, "SHA1").value_or("");
    }
    EXPECT_TRUE(types.count("DataForkCmp /big"));
    EXPECT_TRUE(types.count("RsrcForkCmp /fork"));
    EXPECT_TRUE(types.count("Create /small"));
    EXPECT_TRUE(types.count("Create /new"));
    EXPECT_TRUE(types.count("Delete /gone"));
    EXPECT_EQ(textForKey(&*description, "fileToChecksum"), "Contents/Info.plist");
    EXPECT_EQ(textForKey(&*description, "nameOfApp"), "Demo.app");
    EXPECT_TRUE(platform::exists(resources + "/Patch1/Data/fork__Korvun"));
}

TEST_F(PackageWriterTest, ChainOfThreeVersions) {
    Bytes text2 = kText + "second\n", text3 = text2 + "third\n";
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.txt", {kText}}};
    const Version v2{
        {"/Contents/Info.plist", {infoPlist("2")}}, {"/a.txt", {text2}}, {"/b", {kText}}};
    const Version v3{{"/Contents/Info.plist", {infoPlist("3")}}, {"/a.txt", {text3}}};
    const std::string one = version("v1", v1), two = version("v2", v2), three = version("v3", v3);
    EXPECT_EQ(buildOk(options(one, two)).patchNumber, 1);
    EXPECT_EQ(buildOk(options(two, three)).patchNumber, 2);
    EXPECT_EQ(Package(resources).numberOfPatch(), 2);
    expectRunBrings(one, v3, "Demo.app");
    expectRunBrings(two, v3, "Demo.app");
}

bool isDeltaPayload(const std::string& path) {
    const auto bytes = platform::readFile(path);
    return bytes && formats::isBinaryDelta(*bytes);
}

TEST_F(PackageWriterTest, BinariesGoAsDeltasUnlessAskedNot) {
    const Bytes base = binary(2, 60000);
    const Bytes block = binary(3, 3000);
    Bytes changed = base;
    for (std::size_t at = 0; at < changed.size(); at += 500)
        changed[at] = char(changed[at] + 1);
    const std::map<std::string, std::pair<Bytes, Bytes>> files = {
        {"/inserted", {base, base.substr(0, 20000) + block + base.substr(20000)}},
        {"/removed", {base, base.substr(0, 20000) + base.substr(23000)}},
        {"/shifted", {base, base.substr(30000) + base.substr(0, 30000)}},
        {"/changed", {base, changed}},
        {"/grows", {base, base + block}},
        {"/was-empty", {"", block}},
        {"/emptied", {base, ""}},
    };
    Version v1{{"/Contents/Info.plist", {infoPlist("1")}}};
    Version v2{{"/Contents/Info.plist", {infoPlist("2")}}};
    for (const auto& [path, change] : files) {
        v1[path] = {change.first};
        v2[path] = {change.second};
    }
    const std::string from = version("v1", v1), to = version("v2", v2);
    for (const bool deltas : {true, false}) {
        SCOPED_TRACE(deltas ? "deltas" : "--no-delta");
        BuildOptions build = options(from, to);
        build.deltas = deltas;
        build.patchNumber = 1;
        const BuildReport report = buildOk(build);
        expectRunBrings(from, v2, "Demo.app");
        // Each file's delta is its own, or a part of the patch's shared delta.
        const auto shared = platform::readFile(resources + "/Patch1/SharedDelta");
        EXPECT_EQ(shared.has_value(), deltas);
        std::size_t newBytes = 0;
        for (const char* path : {"/inserted", "/removed", "/shifted", "/changed", "/grows"}) {
            const std::string payload = resources + "/Patch1/Data" + path;
            if (!deltas) {
                EXPECT_FALSE(isDeltaPayload(payload)) << path;
                continue;
            }
            const auto line = std::find_if(
                report.entries.begin(), report.entries.end(), [&](const std::string& entry) {
                    return entry.starts_with("changed  " + std::string(path) + " (");
                });
            ASSERT_NE(line, report.entries.end()) << path;
            const bool part = line->find("(shared delta, part ") != std::string::npos;
            EXPECT_TRUE(isDeltaPayload(payload) || part) << path;
            EXPECT_TRUE(part || line->find("(data delta, ") != std::string::npos) << *line;
            newBytes += files.at(path).second.size();
            if (!part) {
                EXPECT_LT(platform::readFile(payload)->size(), files.at(path).second.size() / 10)
                    << path;
            }
        }
        if (shared) {
            EXPECT_LT(shared->size(), newBytes / 10);
        }
    }
}

TEST_F(PackageWriterTest, ChainOfDeltas) {
    // One file patched by a delta in two successive patches; a text file beside it keeps its
    // diff, which is smaller.
    const Bytes bin1 = binary(4, 80000);
    const Bytes bin2 = bin1.substr(0, 40000) + binary(5, 500) + bin1.substr(40000);
    Bytes bin3 = bin2;
    bin3.replace(100, 300, binary(6, 280));
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}}, {"/tool", {bin1, lines("f", 30)}}};
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}}, {"/tool", {bin2, lines("f", 31)}}};
    const Version v3{{"/Contents/Info.plist", {infoPlist("3")}}, {"/tool", {bin3, lines("f", 31)}}};
    const std::string one = version("v1", v1), two = version("v2", v2), three = version("v3", v3);
    const BuildReport first = buildOk(options(one, two));
    EXPECT_NE(
        std::find(first.entries.begin(), first.entries.end(),
                  "changed  /tool (data delta and resource fork diff, " +
                      std::to_string(
                          platform::readFile(resources + "/Patch1/Data/tool")->size() +
                          platform::readFile(resources + "/Patch1/Data/tool__Korvun")->size()) +
                      " bytes)"),
        first.entries.end());
    buildOk(options(two, three));
    for (const char* patch : {"/Patch1/Data/tool", "/Patch2/Data/tool"})
        EXPECT_TRUE(isDeltaPayload(resources + patch)) << patch;
    expectRunBrings(one, v3, "Demo.app");
    expectRunBrings(two, v3, "Demo.app");
}

/// Text that compresses little on its own: words drawn at random, one per line.
Bytes prose(unsigned seed, int count) {
    Bytes text;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += "word" + std::to_string(seed >> 8) + (i % 7 == 6 ? "\r\n" : " ");
    }
    return text;
}

TEST_F(PackageWriterTest, MovedFilesArePatchedFromTheirOldSelves) {
    // A renamed file, and a removed file's content gone into a file that was a stub: each is
    // patched from the removed file, which the run then removes; the removed folder holding
    // one of them goes after the file has been taken from it.
    const Bytes engine = prose(1, 3000), library = prose(2, 2000);
    Bytes engineMoved = engine, libraryRenamed = library;
    engineMoved.insert(engineMoved.size() / 2, "function added() {}\n");
    libraryRenamed.replace(100, 20, "changed in the rename");
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}},
                     {"/external/engine/dist/engine.js", {engine}},
                     {"/external/engine/LICENSE", {lines("license", 20)}},
                     {"/lib/old-name.js", {library}},
                     {"/selector.js", {"require('./external/engine');\n"}}};
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}},
                     {"/lib/new-name.js", {libraryRenamed}},
                     {"/selector.js", {engineMoved}}};
    const std::string from = version("v1", v1), to = version("v2", v2);
    const BuildReport report = buildOk(options(from, to));
    expectRunBrings(from, v2, "Demo.app");

    const auto description = Package(resources).readPatch(1);
    ASSERT_TRUE(description);
    std::vector<std::string> entries;
    for (int i = 1; i <= intForKey(&*description, "NumberOfFile"); ++i) {
        const auto* entry = subDictionary(&*description, numberedKey("File", i));
        entries.push_back(textForKey(entry, "type").value_or("") + " " +
                          textForKey(entry, "originalPath").value_or("") + " " +
                          textForKey(entry, "newPath").value_or(""));
    }
    auto position = [&](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) - entries.begin();
    };
    const auto moved = position("DataForkCmp /external/engine/dist/engine.js /selector.js");
    const auto renamed = position("DataForkCmp /lib/old-name.js /lib/new-name.js");
    const auto removed = position("Delete /external ");
    ASSERT_LT(moved, std::ssize(entries)) << testing::PrintToString(entries);
    ASSERT_LT(renamed, std::ssize(entries)) << testing::PrintToString(entries);
    ASSERT_LT(removed, std::ssize(entries)) << testing::PrintToString(entries);
    EXPECT_LT(moved, removed);
    EXPECT_EQ(position("Delete /lib/old-name.js "), std::ssize(entries));
    // Both deltas are parts of one.
    EXPECT_LT(platform::readFile(resources + "/Patch1/SharedDelta")->size(),
              engine.size() + library.size() + 1100);
    EXPECT_FALSE(platform::exists(resources + "/Patch1/Data/lib/old-name.js"));
    EXPECT_EQ(report.deleted, 1);
    EXPECT_EQ(report.created, 1);

    // Without deltas a removed file stays removed and the new one is a copy.
    BuildOptions plain = options(from, to);
    plain.deltas = false;
    plain.patchNumber = 1;
    buildOk(plain);
    expectRunBrings(from, v2, "Demo.app");
    EXPECT_TRUE(platform::exists(resources + "/Patch1/Data/lib/new-name.js"));
}

/// Minified code: one long line of words, which a text diff can only carry whole.
Bytes minified(unsigned seed, int words) {
    Bytes text;
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += "w" + std::to_string(seed >> 12) + (i % 9 == 8 ? ";" : ",");
    }
    return text;
}

/// The bytes with a word put in at each of a few places.
Bytes edited(Bytes text, const std::string& word) {
    for (std::size_t at = text.size() / 5; at < text.size(); at += text.size() / 5)
        text.insert(at, word);
    return text;
}

/// The part each entry of the patch names, by its newPath; entries without one are left out.
std::map<std::string, std::int64_t> sharedParts(const std::string& resources, int patch) {
    std::map<std::string, std::int64_t> parts;
    const auto description = Package(resources).readPatch(patch);
    for (int i = 1; description && i <= intForKey(&*description, "NumberOfFile"); ++i) {
        const auto* entry = subDictionary(&*description, numberedKey("File", i));
        if (lookup(entry, "sharedDeltaPart"))
            parts[textForKey(entry, "newPath").value_or("?")] = intForKey(entry, "sharedDeltaPart");
    }
    return parts;
}

TEST_F(PackageWriterTest, DeltasOfAPatchShareOneDelta) {
    // Minified files and a binary, each a delta; a text file with a small change, whose diff
    // costs more than its part; one with many new lines, whose diff costs about as much.
    const Bytes app = minified(1, 4000), vendor = minified(2, 3000), map = minified(3, 2000);
    const Bytes tool = binary(7, 30000);
    Bytes toolChanged = tool;
    toolChanged.replace(12000, 30, binary(8, 30));
    Bytes stamp = kText, notes = kText;
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}},
                     {"/dist/app.min.js", {app}},
                     {"/dist/vendor.min.js", {vendor, "", "", "", 0755}},
                     {"/maps/app.map", {map}},
                     {"/bin/tool", {tool}},
                     {"/version.txt", {stamp}},
                     {"/notes.txt", {notes}}};
    stamp.replace(stamp.find("text line 30"), 12, "TEXT LINE 30");
    notes.insert(notes.find("text line 30"), prose(9, 1500));
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}},
                     {"/dist/app.min.js", {edited(app, "added,")}},
                     {"/dist/vendor.min.js", {edited(vendor, "more;"), "", "", "", 0700}},
                     {"/maps/app.map", {edited(map, "x,")}},
                     {"/bin/tool", {toolChanged}},
                     {"/version.txt", {stamp}},
                     {"/notes.txt", {notes}}};
    const std::string from = version("v1", v1), to = version("v2", v2);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        BuildOptions build = options(from, to);
        build.compress = compress;
        build.patchNumber = 1;
        const BuildReport report = buildOk(build);
        expectRunBrings(from, v2, "Demo.app");
        const auto parts = sharedParts(resources, 1);
        ASSERT_GE(parts.size(), 2u);
        std::set<std::int64_t> numbers;
        for (const auto& [path, part] : parts) {
            numbers.insert(part);
            EXPECT_FALSE(platform::exists(resources + "/Patch1/Data" + path)) << path;
            EXPECT_NE(std::find(report.entries.begin(), report.entries.end(),
                                "changed  " + path + " (shared delta, part " +
                                    std::to_string(part) + ")"),
                      report.entries.end())
                << path;
        }
        EXPECT_EQ(numbers.size(), parts.size());
        EXPECT_EQ(*numbers.rbegin(), std::int64_t(parts.size()));
        EXPECT_TRUE(platform::exists(resources + "/Patch1/SharedDelta"));
        EXPECT_FALSE(parts.count("/notes.txt"));
        EXPECT_TRUE(platform::exists(resources + "/Patch1/Data/notes.txt"));
        EXPECT_TRUE(parts.count("/version.txt"));
    }
}

TEST_F(PackageWriterTest, ChainOfSharedDeltas) {
    const Bytes a1 = minified(4, 3000), b1 = minified(5, 3000);
    const Bytes a2 = edited(a1, "two,"), b2 = edited(b1, "two;");
    const Bytes a3 = edited(a2, "three,"), b3 = edited(b2.substr(100), "three;");
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.js", {a1}}, {"/b.js", {b1}}};
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}}, {"/a.js", {a2}}, {"/b.js", {b2}}};
    const Version v3{{"/Contents/Info.plist", {infoPlist("3")}}, {"/a.js", {a3}}, {"/b.js", {b3}}};
    const std::string one = version("v1", v1), two = version("v2", v2), three = version("v3", v3);
    buildOk(options(one, two));
    buildOk(options(two, three));
    for (int patch : {1, 2}) {
        const auto parts = sharedParts(resources, patch);
        EXPECT_TRUE(parts.count("/a.js") && parts.count("/b.js")) << patch;
    }
    expectRunBrings(one, v3, "Demo.app");
    expectRunBrings(two, v3, "Demo.app");
}

TEST_F(PackageWriterTest, FingerprintAvoidsOneAnEarlierPatchRecords) {
    // Two old versions with the same Info.plist, each patched straight to v3: the second
    // patch must be identified by another file.
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.txt", {kText + "1\n"}}};
    const Version v2{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.txt", {kText + "2\n"}}};
    const Version v3{{"/Contents/Info.plist", {infoPlist("3")}}, {"/a.txt", {kText + "3\n"}}};
    const std::string one = version("v1", v1), two = version("v2", v2), three = version("v3", v3);
    buildOk(options(one, three));
    const BuildReport second = buildOk(options(two, three));
    EXPECT_EQ(second.fingerprint.rfind("a.txt ", 0), 0u) << second.fingerprint;
    ASSERT_EQ(second.warnings.size(), 1u);
    EXPECT_EQ(second.warnings[0], "patch 2 is identified by a.txt, which the other patches do not "
                                  "use: an earlier version whose a.txt is that of " +
                                      two + " would be taken for it");
    expectRunBrings(one, v3, "Demo.app");
    expectRunBrings(two, v3, "Demo.app");
}

TEST_F(PackageWriterTest, RefusesAPatchAfterWhichAnEarlierOneWouldRunAgain) {
    // Info.plist returns to its first text in v3: patch 1 would match v3 and run again.
    const Version v1{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.txt", {kText}}};
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}}, {"/a.txt", {kText + "2\n"}}};
    const Version v3{{"/Contents/Info.plist", {infoPlist("1")}}, {"/a.txt", {kText + "3\n"}}};
    const std::string one = version("v1", v1), two = version("v2", v2), three = version("v3", v3);
    buildOk(options(one, two));
    const BuildReport second = buildPatch(options(two, three));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.problems,
              std::vector<std::string>{three +
                                       " is identified as patch 1: the chain would not end at it"});
    EXPECT_EQ(Package(resources).numberOfPatch(), 1);
    EXPECT_FALSE(platform::exists(resources + "/Patch2"));
}

TEST_F(PackageWriterTest, SingleFileTarget) {
    Bytes changed = kText;
    changed.replace(changed.find("text line 7"), 11, "TEXT LINE 7");
    const Bytes cr = lines("cr", 40, "\r");
    struct Row {
        const char* name;
        Spec from, to;
        const char* type;
        bool bothForks;
    };
    const Row rows[] = {
        {"both forks",
         {kText, lines("fork", 30)},
         {changed, lines("fork", 31)},
         "DataForkCmp",
         true},
        {"fork only", {kText, lines("fork", 30)}, {kText, lines("fork", 29)}, "RsrcForkCmp", false},
        {"CR bytes", {cr}, {cr + "new\r"}, "DataForkCmp", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resources = at("Resources" + std::to_string(++n));
        const std::string from = version("v1-" + std::to_string(n), {{"", row.from}}, "notes.txt");
        const std::string to = version("v2-" + std::to_string(n), {{"", row.to}}, "notes 2.txt");
        const BuildReport report = buildOk(options(from, to));
        EXPECT_EQ(report.changed, 1);
        const auto description = Package(resources).readPatch(1);
        const auto* entry = subDictionary(&*description, "File1");
        EXPECT_EQ(textForKey(entry, "type"), row.type);
        EXPECT_EQ(textForKey(entry, "originalPath"), ".");
        EXPECT_EQ(textForKey(entry, "name"), "notes 2.txt");
        EXPECT_EQ(lookup(entry, "ResourceForkSHA1") != nullptr, row.bothForks);
        EXPECT_EQ(textForKey(&*description, "fileToChecksum"), ".");
        EXPECT_EQ(platform::exists(resources + "/Patch1/MainData/notes 2.txt__Korvun"),
                  row.bothForks || std::string(row.type) == "RsrcForkCmp");
        expectRunBrings(from, {{"", row.to}}, "notes 2.txt");
    }
}

TEST_F(PackageWriterTest, RebuildingAPatchReplacesIt) {
    const std::string from = version("v1", {{"/Contents/Info.plist", {infoPlist("1")}}});
    const std::string to = version("v2", {{"/Contents/Info.plist", {infoPlist("2")}}});
    const Version v3{{"/Contents/Info.plist", {infoPlist("3")}}, {"/b", {kText}}};
    const std::string other = version("v3", v3);
    buildOk(options(from, to));
    BuildOptions again = options(from, other);
    again.patchNumber = 1;
    EXPECT_EQ(buildOk(again).created, 1);
    EXPECT_EQ(Package(resources).numberOfPatch(), 1);
    expectRunBrings(from, v3, "Demo.app");
}

TEST_F(PackageWriterTest, SpecialFilesAndScripts) {
    const std::string from = version("v1", {{"/Contents/Info.plist", {infoPlist("1")}}});
    const std::string to = version("v2", {{"/Contents/Info.plist", {infoPlist("2")}}});
    ASSERT_TRUE(platform::writeFile(at("Read Me.txt"), "read me\n"));
    ASSERT_TRUE(platform::writeFile(at("after.lua"), "function korvunapplescript(path) end\n"));
    BuildOptions build = options(from, to);
    // The third lies far from the item: it is written as it stands and left out of the proof,
    // which writes nothing outside its temporary folder.
    const std::string far = "/korvun-builder-test-" + std::to_string(::getpid()) + "/Read Me.txt";
    build.specials = {{at("Read Me.txt"), "Read Me.txt"},
                      {at("Read Me.txt"), at("v1/Extras/Read Me.txt")},
                      {at("Read Me.txt"), far}};
    build.scripts = {{false, at("after.lua")}};
    const BuildReport report = buildOk(build);
    EXPECT_EQ(report.special, 3);
    EXPECT_EQ(report.warnings, std::vector<std::string>{"special file " + far +
                                                        " is not part of the proof: it goes "
                                                        "outside the item's folder"});
    EXPECT_FALSE(platform::exists(platform::deletingLastPathComponent(far)));
    EXPECT_TRUE(platform::exists(resources + "/Patch1/Special" + far));
    const auto description = Package(resources).readPatch(1);
    EXPECT_EQ(textForKey(subDictionary(&*description, "Special1"), "newPath"), "@/Read Me.txt");
    EXPECT_EQ(textForKey(subDictionary(&*description, "Special2"), "newPath"),
              "@/Extras/Read Me.txt");
    EXPECT_TRUE(platform::exists(resources + "/Patch1/Special/@/Extras/Read Me.txt"));
    EXPECT_EQ(textForKey(subDictionary(&*description, "Script1"), "Name"), "after.lua");
    EXPECT_EQ(intForKey(subDictionary(&*description, "Script1"), "shouldBeLaunchBeforePatching"),
              0);
}

TEST_F(PackageWriterTest, PrebindingCarriesTheToolAndTheSwitch) {
    Bytes changed = kText + "more\n";
    const Version v2{{"/Contents/Info.plist", {infoPlist("2")}}, {"/a", {changed}}};
    const std::string from =
        version("v1", {{"/Contents/Info.plist", {infoPlist("1")}}, {"/a", {kText}}});
    const std::string to = version("v2", v2);
    BuildOptions build = options(from, to);
    build.prebinding = true;
    build.owner = "NSfileOwnerAccountName:NSfileGroupOwnerAccountName";
    build.prebindingTool = at("missing");
    EXPECT_EQ(buildPatch(build).error, "--prebinding needs the redo_prebinding tool: " +
                                           at("missing") + ": No such file or directory");
    build.prebindingTool = std::string(KORVUN_BINARY_DIR) + "/src/redo_prebinding";
    buildOk(build);
    const auto description = Package(resources).readPatch(1);
    EXPECT_EQ(textForKey(&*description, "prebindingSupport"), "YES");
    EXPECT_EQ(textForKey(subDictionary(&*description, "File1"), "fileOwner"), build.owner);
    EXPECT_TRUE(platform::exists(resources + "/tools/redo_prebinding/redo_prebinding"));
    expectRunBrings(from, v2, "Demo.app");
}

TEST_F(PackageWriterTest, RefusesWhatNoPatchCarries) {
    const std::string same = version("v1", {{"/a", {kText}}});
    const std::string copy = version("v2", {{"/a", {kText}}});
    EXPECT_EQ(buildPatch(options(same, copy)).error,
              "no file of " + same +
                  " has a fingerprint that tells it from the new version and "
                  "that no earlier patch records; name one with --checksum-file");

    const std::string typed = version("v3", {{"/a", {kText, "", "APPL", "KRVN"}}});
    BuildOptions compressed = options(same, typed);
    compressed.compress = true;
    EXPECT_NE(buildPatch(compressed).error.find("type and creator codes change"),
              std::string::npos);

    const std::string linked = version("v4", {{"/a", {kText}}});
    fs::create_symlink("a", linked + "/link");
    EXPECT_EQ(buildPatch(options(same, linked)).error,
              linked + "/link: a symbolic link cannot be a payload: the run refuses it");

    BuildOptions gap = options(same, typed);
    gap.patchNumber = 3;
    EXPECT_NE(buildPatch(gap).error.find("would leave patch 1 missing"), std::string::npos);
    EXPECT_FALSE(platform::exists(resources)); // nothing was written
}

} // namespace
} // namespace korvun::package
