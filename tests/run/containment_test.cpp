// Writes stay where they belong: a symbolic link inside the target that leads out of it never
// carries a Delete, a Create or a fork patch outside, and a special file is never installed
// through a link that the same run installed.
#include "RunFixture.h"

#include <unistd.h>

namespace korvun::testsupport {
namespace {

struct LinkCase {
    std::string name;
    package::PlistDictionary entry;
    std::string refusedKey; ///< the key the refusal line names
    std::string refusedValue;
};

class Containment : public RunFixture, public ::testing::WithParamInterface<LinkCase> {
  protected:
    Containment() {
        app = makeApp(scratch.path(), "v1\n");
        writeFileWithFork(outside + "/victim", "outside\n");
        writeFileWithFork(app + "/sub/inner", "inner\n");
        ::symlink(outside.c_str(), (app + "/out").c_str());
        ::symlink("..", (app + "/sub/up").c_str()); // back to the target: inside
        ::symlink(".", (app + "/self").c_str());    // "self/.." is the target's folder
    }
    PatchBuilder& patch() {
        return package.patch(1)
            .fingerprint("Contents/version", md5Hex("v1\n"))
            .nameOfApp("Demo.app");
    }

    std::string outside = scratch.path() + "/outside";
    std::string app;
};

TEST_P(Containment, ALinkLeadingOutOfTheTargetCarriesNothingOut) {
    const LinkCase& row = GetParam();
    auto& one = patch();
    one.addFile(row.entry);
    // The package has what the entries ask for: nothing but the link stands in their way.
    one.createPayload("/out/victim", "planted\n");
    one.dataDiff("/out/victim", "outside\n", "patched\n");
    one.dataDiff("/sub/inner", "inner\n", "patched\n");
    writeFileWithFork(scratch.path() + "/victim", "beside\n");

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_EQ(contents(outside + "/victim"), "outside\n");
    EXPECT_EQ(contents(scratch.path() + "/victim"), "beside\n");
    EXPECT_NE(host.runLogText().find("Entry File1 refused : its " + row.refusedKey + " \"" +
                                     row.refusedValue + "\" leads outside its folder\n"),
              std::string::npos)
        << host.runLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Containment,
    ::testing::Values(
        LinkCase{
            "Delete",
            stringDictionary({{"type", "Delete"}, {"originalPath", "/out/victim"}, {"SHA1", "0"}}),
            "originalPath", "/out/victim"},
        LinkCase{"Create",
                 stringDictionary({{"type", "Create"}, {"newPath", "/out/victim"}, {"SHA1", "0"}}),
                 "newPath", "/out/victim"},
        LinkCase{"DataFork",
                 stringDictionary({{"type", "DataForkCmp"},
                                   {"originalPath", "/out/victim"},
                                   {"newPath", "/out/victim"},
                                   {"SHA1", "0"}}),
                 "originalPath", "/out/victim"},
        LinkCase{"SaveToThroughALink",
                 stringDictionary({{"type", "DataForkCmp"},
                                   {"originalPath", "/sub/inner"},
                                   {"newPath", "/out/victim"},
                                   {"SHA1", "0"}}),
                 "newPath", "/out/victim"},
        LinkCase{
            "UpFromALinkToItself",
            stringDictionary({{"type", "Create"}, {"newPath", "/self/../victim"}, {"SHA1", "0"}}),
            "newPath", "/self/../victim"}),
    [](const auto& row) { return row.param.name; });

TEST_F(Containment, ALinkThatStaysInsideIsFollowed) {
    auto& one = patch();
    one.addFile(stringDictionary(
        {{"type", "Delete"}, {"originalPath", "/sub/up/sub/inner"}, {"SHA1", "0"}}));
    EXPECT_EQ(runOn(app), RunOutcome::Success);
    EXPECT_FALSE(platform::attributes(app + "/sub/inner"));
}

TEST_F(Containment, ASpecialFileIsNeverInstalledThroughALinkTheRunInstalled) {
    auto& one = patch();
    // The package installs a folder holding a link to the outside folder, then a special file
    // through it. (A payload that is itself a link is refused outright.)
    one.addFile(stringDictionary({{"type", "Create"}, {"newPath", "/planted"}, {"SHA1", "0"}}));
    platform::createDirectories(one.folder() + "/Data/planted");
    ASSERT_EQ(::symlink(outside.c_str(), (one.folder() + "/Data/planted/link").c_str()), 0);
    one.addSpecial(stringDictionary({{"newPath", "@/Demo.app/planted/link/evil"}}));
    one.special("@/Demo.app/planted/link/evil", "evil\n");
    // A link that was there before the run keeps its use: absolute destinations are the
    // feature of special files.
    ::symlink(outside.c_str(), (scratch.path() + "/Shared").c_str());
    one.addSpecial(stringDictionary({{"newPath", "@/Shared/extra"}}));
    one.special("@/Shared/extra", "extra\n");

    EXPECT_EQ(runOn(app), RunOutcome::SkippedFiles);
    EXPECT_FALSE(platform::attributes(outside + "/evil"));
    EXPECT_EQ(contents(outside + "/extra"), "extra\n");
    EXPECT_NE(host.runLogText().find("Entry Special1 refused : its newPath "
                                     "\"@/Demo.app/planted/link/evil\" leads outside its "
                                     "folder\n"),
              std::string::npos)
        << host.runLogText();
}

} // namespace
} // namespace korvun::testsupport
