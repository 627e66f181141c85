#include "permissions/OwnerText.h"

#include "platform/System.h"

namespace korvun {

std::string currentUserOwnerText() {
    const uid_t uid = platform::currentUserId();
    std::string login = platform::loginName();
    std::string group;
    if (!login.empty() && platform::groupId(login)) {
        group = login;
    } else if (std::optional<gid_t> primary = platform::primaryGroup(uid)) {
        group = platform::groupName(*primary).value_or(std::to_string(*primary));
    }
    if (login.empty())
        login = std::to_string(uid);
    if (group.empty())
        group = login;
    return login + ":" + group;
}

std::string wantedOwnerText(const std::string& fileOwner) {
    return fileOwner == kCurrentUserOwnerText ? currentUserOwnerText() : fileOwner;
}

} // namespace korvun
