#include "helper/HelperServer.h"

#include "helper/TreeOperations.h"

#include <cerrno>
#include <charconv>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace korvun::helper {
namespace {

using platform::HelperOperation;
using platform::HelperReply;
using platform::HelperRequest;

constexpr std::size_t kMaxOwnerText = 256;

enum class ReadOutcome { Complete, EndOfFile, Broken };

ReadOutcome readExactly(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadOutcome::Broken;
        if (n == 0)
            return done == 0 ? ReadOutcome::EndOfFile : ReadOutcome::Broken;
        done += static_cast<std::size_t>(n);
    }
    return ReadOutcome::Complete;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

template <typename Id> std::optional<Id> numericId(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value >= 0xffffffffUL) {
        return std::nullopt;
    }
    return static_cast<Id>(value);
}

std::optional<uid_t> resolveUser(const std::string& text) {
    if (auto id = numericId<uid_t>(text))
        return id;
    const passwd* entry = ::getpwnam(text.c_str());
    if (entry == nullptr)
        return std::nullopt;
    return entry->pw_uid;
}

std::optional<gid_t> resolveGroup(const std::string& text) {
    if (auto id = numericId<gid_t>(text))
        return id;
    const group* entry = ::getgrnam(text.c_str());
    if (entry == nullptr)
        return std::nullopt;
    return entry->gr_gid;
}

struct OwnerIds {
    uid_t user;
    gid_t group;
};

std::optional<OwnerIds> resolveOwner(const std::string& owner, std::string* error) {
    const std::size_t colon = owner.find(':');
    if (owner.size() > kMaxOwnerText || colon == std::string::npos) {
        *error = "the owner is not user:group";
        return std::nullopt;
    }
    std::optional<uid_t> user = resolveUser(owner.substr(0, colon));
    std::optional<gid_t> group = resolveGroup(owner.substr(colon + 1));
    if (!user || !group) {
        *error = "unknown user or group";
        return std::nullopt;
    }
    return OwnerIds{*user, *group};
}

bool isDeclaration(HelperOperation operation) {
    return operation == HelperOperation::DeclareRepair ||
           operation == HelperOperation::DeclareRestore;
}

HelperReply fromTree(const TreeResult& result) {
    return {result.ok, result.error};
}

} // namespace

void HelperServer::declare(const HelperRequest& request) {
    // A path the helper does not accept is left out: asked about later, it is refused.
    std::string ignored;
    if (request.operation == HelperOperation::DeclareRepair)
        guard_.declareRepair(request.path, &ignored);
    else
        guard_.declareRestore(request.path, &ignored);
}

HelperReply HelperServer::handle(const HelperRequest& request) {
    std::string error;
    if (isDeclaration(request.operation) || request.operation == HelperOperation::EndOfScope)
        return {false, "the scope is fixed"};

    std::optional<OwnerIds> owner;
    if (request.operation == HelperOperation::ChangeOwner ||
        request.operation == HelperOperation::RestoreOwner) {
        owner = resolveOwner(request.owner, &error);
        if (!owner)
            return {false, error};
    }
    if (request.operation == HelperOperation::RestoreOwner) {
        std::optional<std::string> path = guard_.checkRestore(request.path, &error);
        if (!path)
            return {false, error};
        return fromTree(restoreOwnerOfFile(*path, owner->user, owner->group, invokingUser_));
    }
    std::optional<std::string> path = guard_.checkRepair(request.path, &error);
    if (!path)
        return {false, error};
    switch (request.operation) {
    case HelperOperation::ChangeOwner:
        // A repair gives what the user agreed to repair to that user, never to another.
        if (owner->user != invokingUser_)
            return {false, "a repair gives items to the user who asked for it only"};
        return fromTree(changeOwnerTree(*path, owner->user, owner->group));
    case HelperOperation::ClearImmutable:
        return fromTree(clearImmutableTree(*path));
    case HelperOperation::GiveOwnerFullRights:
        return fromTree(giveOwnerFullRightsTree(*path));
    default:
        break;
    }
    return {false, "unknown request"};
}

int HelperServer::serve(int input, int output) {
    while (true) {
        unsigned char prefix[4];
        ReadOutcome read = readExactly(input, reinterpret_cast<char*>(prefix), sizeof prefix);
        if (read == ReadOutcome::EndOfFile)
            return 0;
        if (read == ReadOutcome::Broken)
            return 1;
        const std::uint32_t length = platform::decodeFrameLength(prefix);
        if (length > platform::kMaxRequestBytes) {
            writeAll(output, platform::encodeReply({false, "request too long"}));
            return 1;
        }
        std::string body(length, '\0');
        if (readExactly(input, body.data(), length) != ReadOutcome::Complete)
            return 1;
        std::optional<HelperRequest> request = platform::decodeRequestBody(body);
        if (!guard_.fixed()) {
            // Declarations get no answer: the program writes its whole scope before it reads.
            // Anything else fixes the scope.
            if (request && isDeclaration(request->operation)) {
                declare(*request);
                continue;
            }
            guard_.fix();
            if (!writeAll(output, std::string(platform::kHelperReadyLine)))
                return 1;
            if (request && request->operation == HelperOperation::EndOfScope)
                continue;
        }
        HelperReply reply = request ? handle(*request) : HelperReply{false, "malformed request"};
        if (!writeAll(output, platform::encodeReply(reply)))
            return 1;
    }
}

} // namespace korvun::helper
