/*
 * Both overloads reach the source path, return early when it carries no attributes, and otherwise
 * open it and leave the copying to detail::copyExtendedAttributes(), which works on two open
 * descriptors.
 */
#include "platform/ExtendedAttributes.h"

#include "platform/FileIO.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace korvun::platform {

namespace {

// O_NONBLOCK keeps the open of a fifo from waiting for a writer. Read access is enough for the
// target too, since only its attributes are set.
constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

bool copyExtendedAttributes(const std::string& givenFrom, const std::string& givenTo) {
    const ReachedPair reached(givenFrom, givenTo);
    if (!reached)
        return false;
    const std::string& from = reached.from().path();
    const std::string& to = reached.to().path();
    // Most files carry none: one look at the names spares opening both.
    if (::llistxattr(from.c_str(), nullptr, 0) == 0)
        return true;
    const UniqueFd in(::open(from.c_str(), kFlags));
    if (!in)
        return false;
    const UniqueFd out(::open(to.c_str(), kFlags));
    if (!out)
        return false;
    // The copy returns nothing, so true means that both items were opened, not that every
    // attribute was set.
    detail::copyExtendedAttributes(in.get(), out.get());
    return true;
}

bool copyExtendedAttributes(const std::string& givenFrom, int to) {
    const Reached from(givenFrom);
    if (!from)
        return false;
    if (::llistxattr(from.path().c_str(), nullptr, 0) == 0)
        return true;
    const UniqueFd in(::openat(from.folder(), from.name(), kFlags));
    if (!in)
        return false;
    detail::copyExtendedAttributes(in.get(), to);
    return true;
}

} // namespace korvun::platform
