// Hostile packages, end to end: each gets a clear run-log line or alert, the run ends, and
// nothing beside the target changes.
#include "RunFixture.h"
#include "files/PayloadCodec.h"

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace korvun::testsupport {
namespace {

namespace fs = std::filesystem;
using package::PlistValue;

/// What an item beside the target looks like, in enough detail to see any change.
struct ItemState {
    fs::file_type type = fs::file_type::none;
    unsigned mode = 0;
    std::int64_t modified = 0;
    std::string contents; ///< a file's bytes, a link's target
    friend bool operator==(const ItemState&, const ItemState&) = default;
    friend void PrintTo(const ItemState& item, std::ostream* out) {
        *out << "{type " << int(item.type) << ", mode " << std::oct << item.mode << std::dec
             << ", modified " << item.modified << ", \"" << item.contents << "\"}";
    }
};

class Hostile : public RunFixture {
  public:
    // What the rows of the table shape.
    using RunFixture::at;
    using RunFixture::package;
    bool packageWritten = false; ///< the row wrote (and then altered) the package itself

  protected:
    Hostile() {
        writeFileWithFork(at("Apps/Sentinel/a.txt"), "sentinel\n");
        writeFileWithFork(at("Apps/Sentinel/sub/b.txt"), "sentinel b\n", "sentinel fork\n");
        writeFileWithFork(at("outside.txt"), "outside\n");
        writeFileWithFork(app + "/Contents/file", "file v1\n");
        host.answer(QuestionId::FilesDiffer, Answer::Alternate);
    }

    /// Everything in the scratch folder but the target and the package.
    std::map<std::string, ItemState> besideTheTarget() const {
        std::map<std::string, ItemState> items;
        for (auto it = fs::recursive_directory_iterator(scratch.path()); it != fs::end(it); ++it) {
            const fs::path& path = it->path();
            if (path == app || path == resources) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat info {};
            ::lstat(path.c_str(), &info);
            ItemState item{it->symlink_status().type(),
                           unsigned(info.st_mode),
                           std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                           {}};
            if (item.type == fs::file_type::regular)
                item.contents = contents(path);
            else if (item.type == fs::file_type::symlink)
                item.contents = fs::read_symlink(path).string();
            // The target's folder changes as the run writes beside the target and renames
            // into place; what lies in it is compared all the same.
            if (path == fs::path(app).parent_path())
                item.modified = 0;
            items[path.string()] = item;
        }
        return items;
    }

    /// Whether the run said the text: in the run log, an alert or the status line.
    bool reported(const std::string& text) const {
        if (host.runLogText().find(text) != std::string::npos ||
            host.statusText.find(text) != std::string::npos)
            return true;
        for (const auto& alert : host.alerts)
            if (alert.title.find(text) != std::string::npos ||
                alert.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string app = makeApp(at("Apps"), "v1\n");
    PatchBuilder& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
};

PlistValue plistArray() {
    return PlistValue(std::make_shared<package::PlistArray>(package::PlistArray{plistString("x")}));
}

/// A diff of /Contents/file, to be stored at Data/Contents/file.
package::PlistDictionary patchOfFile(const std::string& digest = "0") {
    return stringDictionary({{"type", "DataForkCmp"},
                             {"originalPath", "/Contents/file"},
                             {"newPath", "/Contents/file"},
                             {"SHA1", digest}});
}

Bytes lyingContainer(std::uint32_t announced, const Bytes& payload) {
    Bytes container = PayloadCodec().compress(payload).value_or("");
    for (int i = 0; i < 4; ++i)
        container[i] = char(announced >> (8 * i));
    return container;
}

struct HostileCase {
    const char* name;
    std::function<void(Hostile&, PatchBuilder&)> shape;
    RunOutcome outcome;
    std::string said;         ///< in the run log, an alert or the status line
    Bytes file = "file v1\n"; ///< Contents/file of the target afterwards
};

class HostilePackages : public Hostile, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePackages, AreReportedAndTouchNothingBesideTheTarget) {
    const HostileCase& c = GetParam();
    c.shape(*this, patch);
    if (!packageWritten) {
        ASSERT_TRUE(package.write());
    }
    const auto before = besideTheTarget();
    const RunOutcome outcome = PatchSession(host, resources).run(app);
    EXPECT_EQ(outcome, c.outcome) << host.runLogText();
    EXPECT_TRUE(reported(c.said)) << "wanted: " << c.said << "\nlog:\n"
                                  << host.runLogText() << "status: " << host.statusText;
    EXPECT_EQ(besideTheTarget(), before);
    EXPECT_EQ(contents(app + "/Contents/file"), c.file);
    for (const auto& item : fs::recursive_directory_iterator(app))
        EXPECT_FALSE(item.is_symlink()) << item.path();
}

/// The diff that brings /Contents/file from v1 to v2.
Bytes fileDiff() {
    return makeDiff("file v1\n", "file v2\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePackages,
    ::testing::Values(
        // Counts.
        HostileCase{"HugeFileCount",
                    [](Hostile&, PatchBuilder& p) {
                        p.set("NumberOfFile", plistInteger(std::int64_t(1) << 40));
                    },
                    RunOutcome::NothingPatched,
                    "Entry NumberOfFile refused : its value \"2147483647\" is out of range\n"},
        HostileCase{"HugeSpecialCount",
                    [](Hostile&, PatchBuilder& p) {
                        p.set("NumberOfSpecialFile", plistString("2147483647"));
                    },
                    RunOutcome::NothingPatched,
                    "Entry NumberOfSpecialFile refused : its value \"2147483647\" is out of "
                    "range\n"},
        // None or fewer is none: the entries are not looked at, the rest of the patch runs.
        HostileCase{"NegativeFileCount",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                        p.set("NumberOfFile", plistInteger(-5));
                    },
                    RunOutcome::Success, "Demo.app has been successfully patched"},
        HostileCase{"NegativeSpecialCount",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                        p.set("NumberOfSpecialFile", plistString("-1"));
                    },
                    RunOutcome::Success, "Demo.app has been successfully patched", "file v2\n"},
        HostileCase{"HugeScriptCount",
                    [](Hostile&, PatchBuilder& p) {
                        p.set("NumberOfScripts", plistInteger(2147483647));
                        p.addFile(patchOfFile());
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                    },
                    RunOutcome::Success, "Demo.app has been successfully patched", "file v2\n"},
        HostileCase{"HugePatchCount",
                    [](Hostile& h, PatchBuilder&) {
                        h.package.mainDescription()["NumberOfPatch"] = plistInteger(2147483647);
                    },
                    RunOutcome::NoPatchApplies, "You can't apply the Patch on this File !"},
        HostileCase{"NegativePatchCount",
                    [](Hostile& h, PatchBuilder&) {
                        h.package.mainDescription()["NumberOfPatch"] = plistInteger(-1);
                    },
                    RunOutcome::NoPatchApplies, "You can't apply the Patch on this File !"},
        // Entries that are missing or not dictionaries.
        HostileCase{"MissingFileEntry",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                        p.set("NumberOfFile", plistInteger(2));
                    },
                    RunOutcome::SkippedFiles, "Entry File2 refused : it is missing\n"},
        HostileCase{"FileEntryIsAText",
                    [](Hostile&, PatchBuilder& p) {
                        p.set("File1", plistString("Delete"));
                        p.set("NumberOfFile", plistInteger(1));
                    },
                    RunOutcome::SkippedFiles, "Entry File1 refused : it is not a dictionary\n"},
        HostileCase{"SpecialEntryIsAnArray",
                    [](Hostile&, PatchBuilder& p) {
                        p.set("Special1", plistArray());
                        p.set("NumberOfSpecialFile", plistInteger(1));
                    },
                    RunOutcome::SkippedFiles, "Entry Special1 refused : it is not a dictionary\n"},
        // Values of the wrong type.
        HostileCase{"TypeIsANumber",
                    [](Hostile&, PatchBuilder& p) {
                        auto entry = patchOfFile();
                        entry["type"] = plistInteger(3);
                        p.addFile(entry);
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                    },
                    RunOutcome::SkippedFiles, "Entry File1 refused : its type is not a text\n"},
        HostileCase{"PathIsAnArray",
                    [](Hostile&, PatchBuilder& p) {
                        auto entry = stringDictionary({{"type", "Delete"}, {"SHA1", "0"}});
                        entry["originalPath"] = plistArray();
                        p.addFile(entry);
                    },
                    RunOutcome::SkippedFiles,
                    "Entry File1 refused : its originalPath is not a text\n"},
        HostileCase{"DigestIsANumber",
                    [](Hostile&, PatchBuilder& p) {
                        auto entry = patchOfFile();
                        entry["SHA1"] = plistInteger(0);
                        p.addFile(entry);
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                    },
                    RunOutcome::SkippedFiles, "/Contents/file can't be patched\n"},
        HostileCase{"AttributesOfTheWrongType",
                    [](Hostile&, PatchBuilder& p) {
                        auto entry = patchOfFile();
                        entry["filePosixPermissions"] = plistString("rwx");
                        entry["fileOwner"] = plistInteger(0);
                        entry["fileModificationDate"] = plistString("yesterday");
                        p.addFile(entry);
                        p.dataDiff("/Contents/file", "file v1\n", "file v2\n");
                    },
                    RunOutcome::Success, "Demo.app has been successfully patched", "file v2\n"},
        HostileCase{"NameOfAppIsANumber",
                    [](Hostile&, PatchBuilder& p) { p.set("nameOfApp", plistInteger(7)); },
                    RunOutcome::SkippedFiles,
                    "Entry nameOfApp refused : its value is not a text\n"},
        // Paths.
        HostileCase{"CreateClimbsOut",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(stringDictionary({{"type", "Create"},
                                                    {"newPath", "/../Sentinel/a.txt"},
                                                    {"SHA1", "0"}}));
                        p.createPayload("/../Sentinel/a.txt", "evil\n");
                    },
                    RunOutcome::SkippedFiles,
                    "Entry File1 refused : its newPath \"/../Sentinel/a.txt\" leads outside its "
                    "folder\n"},
        HostileCase{"DeleteClimbsOut",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(stringDictionary({{"type", "Delete"},
                                                    {"originalPath", "/Contents/../../Sentinel"},
                                                    {"SHA1", "0"}}));
                    },
                    RunOutcome::SkippedFiles,
                    "Entry File1 refused : its originalPath \"/Contents/../../Sentinel\" leads "
                    "outside its folder\n"},
        HostileCase{"NulByteInAPath",
                    [](Hostile& h, PatchBuilder& p) {
                        // Written by hand: a NUL that would cut the path short before "/../..".
                        ASSERT_TRUE(h.package.write());
                        h.packageWritten = true;
                        std::string xml =
                            platform::readFile(p.folder() + "/patch.plist").value_or("");
                        const std::string entry =
                            "<key>NumberOfFile</key><integer>1</integer><key>File1</key><dict>"
                            "<key>type</key><string>Delete</string><key>SHA1</key><string>0"
                            "</string><key>originalPath</key><string>/Contents&#0;/../../"
                            "Sentinel</string></dict>";
                        xml.insert(xml.find("<dict>") + 6, entry);
                        platform::writeFile(p.folder() + "/patch.plist", xml, false);
                    },
                    RunOutcome::NoPatchApplies, "You can't apply the Patch on this File !"},
        HostileCase{
            "OverlongComponent",
            [](Hostile&, PatchBuilder& p) {
                const std::string path = "/Contents/" + std::string(300, 'n');
                p.addFile(stringDictionary({{"type", "Create"}, {"newPath", path}, {"SHA1", "0"}}));
            },
            RunOutcome::SkippedFiles, " can't be created\n"},
        HostileCase{"OverlongPath",
                    [](Hostile&, PatchBuilder& p) {
                        std::string path;
                        for (int i = 0; i < 24; ++i)
                            path += "/" + std::string(250, 'd');
                        p.addFile(stringDictionary({{"type", "DataForkCmp"},
                                                    {"originalPath", path},
                                                    {"newPath", path},
                                                    {"SHA1", "0"}}));
                    },
                    RunOutcome::SkippedFiles, "can't be patched"},
        // Payloads.
        HostileCase{"ContainerAnnouncesTooMuch",
                    [](Hostile&, PatchBuilder& p) {
                        p.compressed();
                        p.addFile(stringDictionary(
                            {{"type", "Create"}, {"newPath", "/Contents/new"}, {"SHA1", "0"}}));
                        platform::writeFile(p.folder() + "/Data/Contents/new",
                                            lyingContainer(0x40000000, "new\n"), false);
                    },
                    RunOutcome::SkippedFiles, " can't be created\n"},
        HostileCase{"ContainerAnnouncesTooLittle",
                    [](Hostile&, PatchBuilder& p) {
                        p.compressed();
                        p.addFile(patchOfFile());
                        p.payload("/Data/Contents/file", "");
                        platform::writeFile(p.folder() + "/Data/Contents/file",
                                            lyingContainer(3, fileDiff()), false);
                    },
                    RunOutcome::SkippedFiles, "/Contents/file can't be patched\n"},
        HostileCase{"TruncatedContainer",
                    [](Hostile&, PatchBuilder& p) {
                        p.compressed();
                        p.addFile(patchOfFile());
                        p.payload("/Data/Contents/file", "");
                        platform::writeFile(p.folder() + "/Data/Contents/file", "\x10\x00", false);
                    },
                    RunOutcome::SkippedFiles, "Corrupt Data!"},
        HostileCase{"DiffThatDoesNotApply",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.dataDiff("/Contents/file", "something else\n", "file v2\n");
                    },
                    RunOutcome::SkippedFiles, "can't be patched"},
        HostileCase{"DiffThatIsNotADiff",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.payload("/Data/Contents/file", "this is not a diff\n");
                    },
                    RunOutcome::SkippedFiles, "can't be patched"},
        HostileCase{"DiffNamingAFileBesideTheTarget",
                    [](Hostile& h, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        const std::string other = h.at("Apps/Sentinel/a.txt");
                        p.payload("/Data/Contents/file",
                                  "--- " + other + "\n+++ " + other +
                                      "\n@@ -1 +1 @@\n-sentinel\n+changed\n");
                    },
                    RunOutcome::SkippedFiles, "can't be patched"},
        HostileCase{"DiffPayloadIsAFolder",
                    [](Hostile&, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        p.payload("/Data/Contents/file/inner", fileDiff());
                    },
                    RunOutcome::SkippedFiles, "can't be patched"},
        HostileCase{"CompressedCreatePayloadIsAFolder",
                    [](Hostile&, PatchBuilder& p) {
                        p.compressed();
                        p.addFile(stringDictionary(
                            {{"type", "Create"}, {"newPath", "/Contents/new"}, {"SHA1", "0"}}));
                        p.payload("/Data/Contents/new/inner", "x");
                    },
                    RunOutcome::SkippedFiles, " can't be created\n"},
        HostileCase{"CreatePayloadIsALink",
                    [](Hostile& h, PatchBuilder& p) {
                        p.addFile(stringDictionary(
                            {{"type", "Create"}, {"newPath", "/Contents/new"}, {"SHA1", "0"}}));
                        fs::create_directories(p.folder() + "/Data/Contents");
                        fs::create_symlink(h.at("Apps/Sentinel/a.txt"),
                                           p.folder() + "/Data/Contents/new");
                    },
                    RunOutcome::SkippedFiles, "Entry File1 refused : its payload is a link\n"},
        HostileCase{"DiffPayloadIsALink",
                    [](Hostile& h, PatchBuilder& p) {
                        p.addFile(patchOfFile());
                        platform::writeFile(h.at("diff"), fileDiff(), false);
                        fs::create_directories(p.folder() + "/Data/Contents");
                        fs::create_symlink(h.at("diff"), p.folder() + "/Data/Contents/file");
                    },
                    RunOutcome::SkippedFiles, "Entry File1 refused : its payload is a link\n"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvun::testsupport
