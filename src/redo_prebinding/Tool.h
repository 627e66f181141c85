#pragma once
// The command line of redo_prebinding: redo_prebinding -i -u FILE, --help, --version.
#include <iosfwd>
#include <string>
#include <vector>

namespace korvun::prebinding {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1; // the file is damaged or cannot be read or replaced
inline constexpr int kExitUsage = 2;

/// Runs the tool with the arguments that follow the program name; messages go to out and err.
int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace korvun::prebinding
