// A patched file keeps its extended attributes, its access list and its capabilities through
// the working copy, the diff tool and the write-back.
#include "RunFixture.h"

#include <sys/xattr.h>
#include <unistd.h>

namespace korvun::testsupport {
namespace {

std::optional<Bytes> xattr(const std::string& path, const char* name) {
    Bytes value(256, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(n));
    return value;
}

Bytes le16(unsigned v) {
    return {char(v & 0xff), char(v >> 8)};
}
Bytes le32(unsigned v) {
    return le16(v & 0xffff) + le16(v >> 16);
}

/// A POSIX access list in the kernel's form: owner rw, user 1234 r, group r, mask r, others -.
Bytes accessList() {
    auto entry = [](unsigned tag, unsigned perm, unsigned id) {
        return le16(tag) + le16(perm) + le32(id);
    };
    return le32(2) + entry(0x01, 6, ~0u) + entry(0x02, 4, 1234) + entry(0x04, 4, ~0u) +
           entry(0x10, 4, ~0u) + entry(0x20, 0, ~0u);
}

/// File capabilities, version 2: cap_net_bind_service (10), permitted and effective.
Bytes capability() {
    return le32(0x02000000 | 1) + le32(1u << 10) + le32(0) + le32(0) + le32(0);
}

class Metadata : public RunFixture {};

TEST_F(Metadata, APatchedFileKeepsItsExtendedAttributesAccessListAndCapabilities) {
    const std::string app = makeApp(scratch.path(), "v1\n");
    const std::string file = app + "/Contents/tool";
    writeFileWithFork(file, "tool v1\n");
    ::chmod(file.c_str(), 0740);
    ASSERT_EQ(::setxattr(file.c_str(), "user.korvun.note", "kept", 4, 0), 0);
    const Bytes acl = accessList();
    ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    const Bytes caps = capability();
    const bool mayCap =
        ::setxattr(file.c_str(), "security.capability", caps.data(), caps.size(), 0) == 0;
    const auto aclBefore = xattr(file, "system.posix_acl_access");
    const auto modeBefore = platform::attributes(file)->permissions; // the list's mask in it

    auto& patch =
        package.patch(1).fingerprint("Contents/version", md5Hex("v1\n")).nameOfApp("Demo.app");
    patch.addFile(stringDictionary({{"type", "DataForkCmp"},
                                    {"originalPath", "/Contents/tool"},
                                    {"newPath", "/Contents/tool"},
                                    {"SHA1", sha1Text("tool v1\n")}}));
    patch.dataDiff("/Contents/tool", "tool v1\n", "tool v2\n");
    ASSERT_EQ(runOn(app), RunOutcome::Success) << host.runLogText();

    EXPECT_EQ(contents(file), "tool v2\n");
    EXPECT_EQ(xattr(file, "user.korvun.note"), Bytes("kept"));
    EXPECT_EQ(xattr(file, "system.posix_acl_access"), aclBefore);
    EXPECT_EQ(platform::attributes(file)->permissions, modeBefore);
    if (mayCap) {
        EXPECT_EQ(xattr(file, "security.capability"), caps);
    }
}

} // namespace
} // namespace korvun::testsupport
