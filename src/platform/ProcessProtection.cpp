#include "platform/ProcessProtection.h"

#include <sys/prctl.h>

namespace korvun::platform {

void refuseInspectionBySameUser() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace korvun::platform
