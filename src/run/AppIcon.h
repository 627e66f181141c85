#pragma once
// The target's custom icon, kept before an execution and put back on the patched file: the
// 'icns' resource -16455 of its resource fork (for a folder, of its "Icon\r" file) together
// with the has-custom-icon Finder flag.
#include "run/SessionState.h"

#include <string>

namespace korvun {

/// Keeps the path's custom icon in the state (nothing when it has none).
void getIconFromApp(PatchSession::State& state, const std::string& path);
/// Installs the kept icon as the path's custom icon; nothing when none was kept or nothing is
/// at the path.
void setIconFromApp(PatchSession::State& state, const std::string& path);

} // namespace korvun
