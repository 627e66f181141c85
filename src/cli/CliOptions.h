#pragma once
// The command line of korvun-cli, parsed into a value. Parsing touches no file.
#include <optional>
#include <string>
#include <vector>

namespace korvun::cli {

enum class Command { Apply, Identify, Examine, Status, Rollback, Help, Version };

struct CliOptions {
    Command command = Command::Help;
    std::string resources; ///< --resources DIR; empty: the default places
    bool answerContinue = false;
    bool answerOverwrite = false;
    bool answerRepair = false;
    std::string logFile;            ///< --log FILE.rtf; empty: no log saved
    bool keepBackup = false;        ///< --keep-backup: the run's journal stays after it ends
    bool noScripts = false;         ///< --no-scripts: the package's scripts are not run
    bool discard = false;           ///< rollback --discard: remove a kept backup, undo nothing
    bool json = false;              ///< --json: events as JSON Lines on standard output
    bool requireSignature = false;  ///< apply --require-signature: only a trusted package
    std::vector<std::string> trust; ///< apply --trust KEY...: keys (or .pub files) trusted
    std::string target;
};

struct ParseResult {
    std::optional<CliOptions> options;
    std::string error; ///< why the command line is not usable, when options is empty
};

/// Parses the arguments after the program name. Options go before or after TARGET, as
/// "--name VALUE" or "--name=VALUE"; "--" ends the options. --help and --version win over
/// everything else.
ParseResult parseCommandLine(const std::vector<std::string>& args);

/// The text of --help.
std::string helpText();
/// The one line of --version.
std::string versionText();

} // namespace korvun::cli
