#pragma once
// korvun-cli build and lint: the package author's commands.
#include <iosfwd>
#include <string>
#include <vector>

namespace korvun::cli {

/// Exit statuses of build: the patch was written, or the proof failed and nothing was kept.
inline constexpr int kExitBuildProofFailed = 1;
inline constexpr int kExitBuildFailed = 2;
/// Exit statuses of lint.
inline constexpr int kExitLintFindings = 1;

/// Whether the arguments name one of the authoring commands.
bool isAuthoringCommand(const std::vector<std::string>& args);
/// Runs build or lint. args are the arguments after the program name.
int runAuthoringCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The help texts.
std::string buildHelpText();
std::string lintHelpText();

} // namespace korvun::cli
