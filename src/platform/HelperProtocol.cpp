#include "platform/HelperProtocol.h"

#include <array>
#include <vector>

namespace korvun::platform {
namespace {

struct OperationWord {
    HelperOperation operation;
    std::string_view word;
    std::size_t arguments;
};

constexpr std::array<OperationWord, 7> kOperations{{
    {HelperOperation::DeclareRepair, "scope-repair", 1},
    {HelperOperation::DeclareRestore, "scope-restore", 1},
    {HelperOperation::EndOfScope, "scope-end", 0},
    {HelperOperation::ChangeOwner, "chown", 2},
    {HelperOperation::ClearImmutable, "unlock", 1},
    {HelperOperation::GiveOwnerFullRights, "owner-rwx", 1},
    {HelperOperation::RestoreOwner, "restore-owner", 2},
}};

bool takesOwner(HelperOperation operation) {
    return operation == HelperOperation::ChangeOwner || operation == HelperOperation::RestoreOwner;
}

const OperationWord& wordOf(HelperOperation operation) {
    for (const auto& entry : kOperations) {
        if (entry.operation == operation)
            return entry;
    }
    return kOperations.front();
}

std::vector<std::string_view> splitFields(std::string_view body) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = body.find('\0', start);
        if (end == std::string_view::npos) {
            fields.push_back(body.substr(start));
            return fields;
        }
        fields.push_back(body.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::string encodeRequest(const HelperRequest& request) {
    const OperationWord& word = wordOf(request.operation);
    std::string body(word.word);
    if (takesOwner(request.operation)) {
        body += '\0';
        body += request.owner;
    }
    if (word.arguments > 0) {
        body += '\0';
        body += request.path;
    }
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame += static_cast<char>((length >> 24) & 0xff);
    frame += static_cast<char>((length >> 16) & 0xff);
    frame += static_cast<char>((length >> 8) & 0xff);
    frame += static_cast<char>(length & 0xff);
    return frame + body;
}

std::optional<HelperRequest> decodeRequestBody(std::string_view body) {
    if (body.size() > kMaxRequestBytes)
        return std::nullopt;
    std::vector<std::string_view> fields = splitFields(body);
    for (const auto& entry : kOperations) {
        if (fields.front() != entry.word)
            continue;
        if (fields.size() != entry.arguments + 1)
            return std::nullopt;
        for (std::string_view field : fields) {
            if (field.empty())
                return std::nullopt;
        }
        HelperRequest request;
        request.operation = entry.operation;
        if (takesOwner(entry.operation))
            request.owner = std::string(fields[1]);
        if (entry.arguments > 0)
            request.path = std::string(fields.back());
        return request;
    }
    return std::nullopt;
}

std::uint32_t decodeFrameLength(const unsigned char prefix[4]) {
    return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
           (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

std::string encodeReply(const HelperReply& reply) {
    if (reply.ok)
        return "ok\n";
    std::string reason = reply.error.empty() ? "failed" : reply.error;
    for (char& c : reason) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return "error: " + reason + "\n";
}

HelperReply decodeReply(std::string_view line) {
    if (line == "ok")
        return {true, {}};
    constexpr std::string_view prefix = "error: ";
    if (line.substr(0, prefix.size()) == prefix)
        return {false, std::string(line.substr(prefix.size()))};
    return {false, "unexpected reply from the helper"};
}

} // namespace korvun::platform
