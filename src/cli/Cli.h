#pragma once
// korvun-cli as a function: the whole command on the given streams, so that tests run it in
// the test's own process.
#include "cli/CliHost.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace korvun::cli {

/// Exit statuses of korvun-cli.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSkippedFiles = 1; ///< examine: some files differ
inline constexpr int kExitNothingPatched = 2;
inline constexpr int kExitPackageUnreadable = 3;
inline constexpr int kExitUsage = 64;

/// Runs one command. args are the arguments after the program name.
int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, Terminals terminals = {});

} // namespace korvun::cli
