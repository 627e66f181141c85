// Room on the disk: a patch that does not fit changes nothing and says how much is missing.
#include "RunFixture.h"

#include "run/DiskSpace.h"

namespace korvun::testsupport {
namespace {

class DiskSpace : public RunFixture {
  protected:
    RunOutcome runWithRoom(const std::string& target, std::uint64_t room) {
        EXPECT_TRUE(package.write());
        PatchSession session(host, resources);
        session.setFreeSpaceProbe([room](const std::string&) { return room; });
        return session.run(target);
    }
};

TEST_F(DiskSpace, APatchThatDoesNotFitChangesNothingAndSaysWhatIsMissing) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    auto& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("New.app");
    patch.addFile(
        stringDictionary({{"type", "Create"}, {"newPath", "/Contents/big"}, {"SHA1", "0"}}));
    patch.createPayload("/Contents/big", Bytes(5000, 'x'));

    // 5000 bytes of payload, 1 MiB and 4 KiB per entry for the journal, against 1000 free.
    EXPECT_EQ(runWithRoom(app, 1000), RunOutcome::NothingPatched);
    const std::string message =
        "There is not enough room on the disk: 1.1 MB more are needed in " + scratch.path();
    EXPECT_EQ(host.statusText, message);
    EXPECT_EQ(host.statusColour, StatusColour::Red);
    EXPECT_EQ(host.runLogText(), "Package not signed\n" + message + "\n");
    EXPECT_FALSE(platform::exists(app + "/Contents/big"));
    EXPECT_TRUE(platform::exists(app));
    EXPECT_EQ(RunJournal::find(app).state, JournalState::None);

    EXPECT_EQ(runWithRoom(app, 1u << 30), RunOutcome::Success);
    EXPECT_EQ(contents(scratch.path() + "/New.app/Contents/big"), Bytes(5000, 'x'));
}

TEST(DiskSpaceText, SizesReadAsFileManagersShowThem) {
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 bytes"},     {1, "1 byte"},       {999, "999 bytes"},  {1500, "1.5 KB"},
        {999499, "999 KB"}, {1056672, "1.1 MB"}, {25000000, "25 MB"}, {3200000000, "3.2 GB"}};
    for (const auto& [bytes, text] : rows)
        EXPECT_EQ(sizeText(bytes), text) << bytes;
}

} // namespace
} // namespace korvun::testsupport
