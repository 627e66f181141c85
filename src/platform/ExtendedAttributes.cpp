#include "platform/ExtendedAttributes.h"

#include "platform/FileIO.h"
#include "platform/PathResolution.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace korvun::platform {

bool copyExtendedAttributes(const std::string& givenFrom, const std::string& givenTo) {
    const Reached reachedFrom(givenFrom);
    if (!reachedFrom)
        return false;
    const std::string& from = reachedFrom.path();
    const Reached reachedTo(givenTo);
    if (!reachedTo)
        return false;
    const std::string& to = reachedTo.path();
    // Most files carry none: one look at the names spares opening both.
    if (::llistxattr(from.c_str(), nullptr, 0) == 0)
        return true;
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (out < 0) {
        ::close(in);
        return false;
    }
    detail::copyExtendedAttributes(in, out);
    ::close(out);
    ::close(in);
    return true;
}

} // namespace korvun::platform
