#pragma once
// A file that must not exist yet: made exclusively with the given mode, never through a link,
// never over an existing file (a key file is never overwritten).
#include "formats/Bytes.h"

#include <string>
#include <sys/types.h>

namespace korvun::platform {

/// Makes the file with exactly the bytes and mode; false (and *error, naming the path and the
/// reason) when something is at the path already or it cannot be written, in which case
/// nothing is left behind.
bool createNewFile(const std::string& path, const Bytes& bytes, mode_t mode, std::string* error);

} // namespace korvun::platform
