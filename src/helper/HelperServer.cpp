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

HelperReply fromTree(const TreeResult& result) {
    return {result.ok, result.error};
}

} // namespace

HelperReply HelperServer::handle(const HelperRequest& request) {
    std::string error;
    if (request.operation == HelperOperation::Allow) {
        if (!guard_.allow(request.path, &error))
            return {false, error};
        return {true, {}};
    }
    std::optional<std::string> path = guard_.check(request.path, &error);
    if (!path)
        return {false, error};

    switch (request.operation) {
    case HelperOperation::ChangeOwner: {
        const std::size_t colon = request.owner.find(':');
        if (request.owner.size() > kMaxOwnerText || colon == std::string::npos) {
            return {false, "the owner is not user:group"};
        }
        std::optional<uid_t> user = resolveUser(request.owner.substr(0, colon));
        std::optional<gid_t> group = resolveGroup(request.owner.substr(colon + 1));
        if (!user || !group)
            return {false, "unknown user or group"};
        return fromTree(changeOwnerTree(*path, *user, *group));
    }
    case HelperOperation::ClearImmutable:
        return fromTree(clearImmutableTree(*path));
    case HelperOperation::GiveOwnerFullRights:
        return fromTree(giveOwnerFullRightsTree(*path));
    case HelperOperation::Allow:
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
        HelperReply reply = request ? handle(*request) : HelperReply{false, "malformed request"};
        if (!writeAll(output, platform::encodeReply(reply)))
            return 1;
    }
}

} // namespace korvun::helper
