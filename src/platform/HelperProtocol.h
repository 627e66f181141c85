#pragma once
// The wire format between the program and korvun-helper, its privileged helper.
//
// Every message is one frame: a 4-byte big-endian length followed by that many bytes, the
// message's fields separated by NUL bytes: the operation's word, then its arguments.
//
// The helper starts with the item being repaired on its command line. Its scope follows first:
// the paths it may repair ("scope-repair"), the files whose owner it may restore
// ("scope-restore"), then "scope-end". These get no reply; a declaration the helper does not
// accept is left out. The helper then writes "ready\n", and from then on its scope is fixed:
// each request gets one reply line, "ok\n" or "error: REASON\n", and a declaration is refused.
// A frame longer than kMaxRequestBytes cannot be answered in step with the stream, so the helper
// replies with an error and ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvun::platform {

enum class HelperOperation {
    DeclareRepair,       ///< "scope-repair" PATH: PATH and what lies below may be repaired
    DeclareRestore,      ///< "scope-restore" PATH: the owner of this file may be restored
    EndOfScope,          ///< "scope-end"
    ChangeOwner,         ///< "chown" OWNER:GROUP PATH, recursively, to the invoking user only
    ClearImmutable,      ///< "unlock" PATH: FS_IMMUTABLE_FL cleared, recursively
    GiveOwnerFullRights, ///< "owner-rwx" PATH: mode 0700 | (mode & 0077), recursively
    RestoreOwner,        ///< "restore-owner" OWNER:GROUP PATH: one file the run wrote
};

struct HelperRequest {
    HelperOperation operation = HelperOperation::ChangeOwner;
    std::string owner; ///< "user:group", ChangeOwner and RestoreOwner only
    std::string path;
    friend bool operator==(const HelperRequest&, const HelperRequest&) = default;
};

struct HelperReply {
    bool ok = false;
    std::string error; ///< why not, when !ok
};

inline constexpr std::size_t kMaxRequestBytes = 16 * 1024;
inline constexpr std::string_view kHelperReadyLine = "ready\n";

/// The frame of a request: its length prefix and its body.
std::string encodeRequest(const HelperRequest& request);
/// The request in a frame's body; nullopt when the body is not one of the fixed requests with
/// the right number of non-empty fields.
std::optional<HelperRequest> decodeRequestBody(std::string_view body);
/// The 4-byte big-endian length prefix.
std::uint32_t decodeFrameLength(const unsigned char prefix[4]);

std::string encodeReply(const HelperReply& reply);
/// A reply line without its line end.
HelperReply decodeReply(std::string_view line);

} // namespace korvun::platform
