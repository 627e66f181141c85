// The manifest's grammar: what it writes for a real tree, that no name can forge a line, and
// that only the exact form reads back.
#include "platform/FileSystem.h"
#include "platform/TempFolder.h"
#include "signing/Manifest.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvun::signing {
namespace {

using platform::RawKind;

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Manifest, ListsEveryItemOfATreeSidecarsIncludedAndLinksAsLinks) {
    platform::TempFolder scratch;
    const std::string root = scratch.path() + "/Resources";
    ASSERT_TRUE(platform::createDirectories(root + "/Patch1/Data"));
    ASSERT_TRUE(platform::writeFile(root + "/main.plist", "abc", false));
    ASSERT_TRUE(platform::writeFile(root + "/Patch1/Data/._x", "abc", false));
    ASSERT_TRUE(platform::writeFile(root + "/Patch1/Signature.plist", "", false));
    ASSERT_TRUE(platform::writeFile(root + "/Signature.plist", "not listed", false));
    ASSERT_EQ(::symlink("Data/._x", (root + "/Patch1/link").c_str()), 0);
    ::chmod((root + "/main.plist").c_str(), 0640);
    ::chmod((root + "/Patch1/Data/._x").c_str(), 0600);
    ::chmod((root + "/Patch1/Signature.plist").c_str(), 0644);
    ::chmod((root + "/Patch1").c_str(), 0755);
    ::chmod((root + "/Patch1/Data").c_str(), 0700);

    std::string error;
    const auto lines = scanPackage(root, &error);
    ASSERT_TRUE(lines) << error;
    // The link's line: its target text digested, never the file it leads to.
    const std::string linkDigest =
        "504bbd078b3811fbc9722b32168dc75d9b51dc6b95889887f85cd7901e268572"; // SHA-256 of
                                                                            // "/etc/passwd"
    EXPECT_EQ(formatManifest(*lines),
              "folder 0755 0 " + kEmpty + " Patch1\n" + "folder 0700 0 " + kEmpty +
                  " Patch1/Data\n" + "file 0600 3 " + kAbc + " Patch1/Data/._x\n" + "file 0644 0 " +
                  kEmpty + " Patch1/Signature.plist\n" + "link 0777 8 " + linkDigest +
                  " Patch1/link\n" + "file 0640 3 " + kAbc + " main.plist\n");
}

TEST(Manifest, ALinkThatMayLeadOutsideThePackageCannotBeListed) {
    for (const std::string target : {"/etc/passwd", "../x", "a/../../x", "a/.."}) {
        platform::TempFolder scratch;
        ASSERT_EQ(::symlink(target.c_str(), (scratch.path() + "/link").c_str()), 0);
        std::string error;
        EXPECT_FALSE(scanPackage(scratch.path(), &error)) << target;
        EXPECT_EQ(error, "link is a link that may lead outside the package") << target;
    }
}

TEST(Manifest, OddNamesAreEscapedSoThatNoNameForgesALine) {
    const std::string forged = "x\nfile 0644 3 " + kAbc + " main.plist";
    const std::vector<ManifestLine> lines = {
        {RawKind::File, 0644, 3, kAbc, forged},
        {RawKind::File, 0644, 0, kEmpty, "a b\\c\x7f\xff"},
    };
    const std::string text = formatManifest(lines);
    EXPECT_EQ(text, "file 0644 0 " + kEmpty + " a\\x20b\\x5cc\\x7f\\xff\n" + "file 0644 3 " + kAbc +
                        " x\\x0afile\\x200644\\x203\\x20" + kAbc + "\\x20main.plist\n");
    std::string error;
    const auto back = parseManifest(text, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at(1).path, forged);
    EXPECT_EQ(back->at(0).path, "a b\\c\x7f\xff");
}

TEST(Manifest, OnlyTheExactFormReadsBack) {
    const std::string tail = " " + kAbc + " main.plist\n";
    const std::string good = "file 0644 3" + tail;
    std::string error;
    ASSERT_TRUE(parseManifest(good, &error)) << error;
    ASSERT_TRUE(parseManifest("", &error)) << error;

    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"no line end", good.substr(0, good.size() - 1)},
        {"unknown kind", "fifo 0644 3" + tail},
        {"three-digit mode", "file 644 3" + tail},
        {"mode not octal", "file 0648 3" + tail},
        {"leading zero in size", "file 0644 03" + tail},
        {"upper-case digest", "file 0644 3 " + std::string(64, 'A') + " main.plist\n"},
        {"short digest", "file 0644 3 " + kAbc.substr(1) + " main.plist\n"},
        {"two blanks", "file 0644  3" + tail},
        {"plain byte escaped", "file 0644 3 " + kAbc + " m\\x61in.plist\n"},
        {"slash escaped", "file 0644 3 " + kAbc + " a\\x2fb\n"},
        {"upper-case escape", "file 0644 3 " + kAbc + " a\\x0A\n"},
        {"cut escape", "file 0644 3 " + kAbc + " a\\x0\n"},
        {"absolute path", "file 0644 3 " + kAbc + " /main.plist\n"},
        {"climbing path", "file 0644 3 " + kAbc + " a/../b\n"},
        {"empty component", "file 0644 3 " + kAbc + " a//b\n"},
        {"carriage return", "file 0644 3 " + kAbc + " main.plist\r\n"},
        {"out of order", "file 0644 3 " + kAbc + " z\n" + good},
        {"a path twice", good + good},
        {"escaped NUL", "file 0644 3 " + kAbc + " a\\x00\n"},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(parseManifest(row.text, &error)) << row.name;
}

TEST(Manifest, FirstDifferenceNamesTheFirstPathInOrder) {
    using What = ManifestDifference::What;
    const ManifestLine a{RawKind::File, 0644, 3, kAbc, "a"};
    const ManifestLine b{RawKind::File, 0644, 3, kAbc, "b"};
    const ManifestLine bLink{RawKind::Link, 0777, 3, kAbc, "b"};
    const ManifestLine bMode{RawKind::File, 0755, 3, kAbc, "b"};
    const ManifestLine c{RawKind::Folder, 0755, 0, kEmpty, "c"};
    struct Row {
        const char* name;
        std::vector<ManifestLine> actual;
        std::optional<What> what;
        std::string path;
    };
    const Row rows[] = {
        {"same", {a, b, c}, std::nullopt, ""},
        {"removed", {a, c}, What::Removed, "b"},
        {"added first", {{RawKind::File, 0644, 0, kEmpty, "0"}, a, b, c}, What::Added, "0"},
        {"kind", {a, bLink, c}, What::KindChanged, "b"},
        {"mode", {a, bMode, c}, What::Changed, "b"},
        {"added last", {a, b, c, {RawKind::File, 0644, 0, kEmpty, "d"}}, What::Added, "d"},
    };
    for (const Row& row : rows) {
        const auto difference = firstDifference({a, b, c}, row.actual);
        ASSERT_EQ(difference.has_value(), row.what.has_value()) << row.name;
        if (difference) {
            EXPECT_EQ(difference->what, *row.what) << row.name;
            EXPECT_EQ(difference->path, row.path) << row.name;
        }
    }
}

} // namespace
} // namespace korvun::signing
