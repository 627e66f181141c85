#include "cli/CliOptions.h"

#include "Version.h"

#include <algorithm>

namespace korvun::cli {
namespace {

ParseResult failure(std::string error) {
    return {std::nullopt, std::move(error)};
}

std::optional<Command> commandNamed(const std::string& name) {
    if (name == "apply")
        return Command::Apply;
    if (name == "identify")
        return Command::Identify;
    if (name == "examine")
        return Command::Examine;
    if (name == "status")
        return Command::Status;
    if (name == "rollback")
        return Command::Rollback;
    return std::nullopt;
}

bool takesValue(const std::string& name) {
    return name == "--resources" || name == "--log" || name == "--trust";
}

bool isApplyOnly(const std::string& name) {
    return name == "--continue" || name == "--overwrite" || name == "--repair" || name == "--log" ||
           name == "--keep-backup" || name == "--require-signature" || name == "--trust" ||
           name == "--no-scripts";
}

} // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
            return {CliOptions{.command = Command::Help}, {}};
        if (arg == "--version")
            return {CliOptions{.command = Command::Version}, {}};
    }
    if (args.empty())
        return failure("no command given");

    CliOptions options;
    std::optional<Command> command = commandNamed(args.front());
    if (!command)
        return failure("unknown command '" + args.front() + "'");
    options.command = *command;

    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (takesValue(name)) {
            if (!value) {
                if (i + 1 >= args.size())
                    return failure("option " + name + " needs a value");
                value = args[++i];
            }
            if (value->empty())
                return failure("option " + name + " needs a value");
        } else if (value) {
            return failure("option " + name + " takes no value");
        }

        if (isApplyOnly(name) && options.command != Command::Apply)
            return failure("option " + name + " is only for apply");
        if (name == "--discard" && options.command != Command::Rollback)
            return failure("option " + name + " is only for rollback");
        if (name == "--resources")
            options.resources = *value;
        else if (name == "--log")
            options.logFile = *value;
        else if (name == "--continue")
            options.answerContinue = true;
        else if (name == "--overwrite")
            options.answerOverwrite = true;
        else if (name == "--repair")
            options.answerRepair = true;
        else if (name == "--keep-backup")
            options.keepBackup = true;
        else if (name == "--no-scripts")
            options.noScripts = true;
        else if (name == "--discard")
            options.discard = true;
        else if (name == "--json")
            options.json = true;
        else if (name == "--require-signature")
            options.requireSignature = true;
        else if (name == "--trust")
            options.trust.push_back(*value);
        else
            return failure("unknown option '" + name + "'");
    }

    if (operands.empty())
        return failure("no TARGET given");
    if (operands.size() > 1)
        return failure("one TARGET only, but also given '" + operands[1] + "'");
    if (operands.front().empty())
        return failure("TARGET is empty");
    options.target = operands.front();
    return {options, {}};
}

std::string helpText() {
    return R"HELP(Usage: korvun-cli apply    [--resources DIR] [--continue] [--overwrite] [--repair]
                           [--log FILE.rtf] [--keep-backup] [--no-scripts] [--json]
                           [--require-signature] [--trust KEY]... TARGET
       korvun-cli identify [--resources DIR] [--json] TARGET
       korvun-cli examine  [--resources DIR] [--json] TARGET
       korvun-cli status   [--resources DIR] [--json] TARGET
       korvun-cli build    --from OLD --to NEW --resources OUT [options]
       korvun-cli lint     --resources DIR [--json]
       korvun-cli rollback [--discard] [--json] TARGET
       korvun-cli keygen   --out KEYFILE
       korvun-cli sign     --resources DIR --key KEYFILE
       korvun-cli verify   --resources DIR [--trust KEY]... [--json]

Applies a Korvun patch package to an application, file or folder.

Commands:
  apply      patch TARGET: repair permissions, identify the patch, examine every
             file, apply the chain of patches and report
  identify   print the number of the patch that applies to TARGET (0 for none)
  examine    identify TARGET and examine its files, changing nothing
  status     say what TARGET needs: "patchable" (the patch that applies and the
             version its chain ends at), "up-to-date" (TARGET is the result of a
             patch that no other patch takes further) or "unknown"
  build      write a patch from OLD to NEW into a package (see build --help)
  lint       report every entry of a package that a run would fail on
  rollback   put TARGET back as it was before a run that was cut short (or one
             applied with --keep-backup); TARGET is the item's name before or
             after that run
  keygen     make an Ed25519 key pair for signing packages
  sign       sign the package at DIR with a private key
  verify     tell who signed the package at DIR and whether it is intact

Options:
  --resources DIR   the patch package; by default "Resources" beside korvun-cli,
                    else ../share/korvun/Resources relative to it
  --log FILE.rtf    apply: save the run log as RTF when the run ends
  --keep-backup     apply: keep the former version after the run, so that
                    rollback can undo it
  --no-scripts      apply: run none of the package's scripts (lint lists them)
  --require-signature
                    apply: refuse a package that is not signed by a trusted key
  --trust KEY       apply: trust this key (korvun-ed25519:BASE64 or a .pub
                    file), besides ~/.config/korvun/trusted-keys,
                    /etc/korvun/trusted-keys and the keys TARGET pins
  --discard         rollback: remove the kept former version, undoing nothing
  --json            write the command's events as JSON Lines on standard output
                    (one object a line, see docs/json.md); human lines then go to
                    standard error
  --help            show this help
  --version         show the version

Answers for apply (on a terminal every question is asked; without one each
question takes "Cancel" unless one of these answers it):
  --continue        "Continue (skip some files)" when some files differ
  --overwrite       "Overwrite" when an item already bears the patched name
  --repair          "Change Permissions" when files need administrator repair

Exit status:
  0   patched (identify: a patch applies; examine: every file as expected;
      status: patchable or up-to-date; rollback: TARGET is as it was before
      the run)
  1   patched, but some files were skipped (examine: some files differ;
      rollback: some items could not be put back, and the journal stays)
  2   nothing patched: no patch applies, declined, cancelled, permissions refused,
      or TARGET has the journal of an earlier run (status: unknown; rollback:
      nothing to roll back)
  3   the patch package cannot be read, or cannot be trusted (altered, or not
      signed by the key TARGET pins; with --require-signature also unsigned
      or signed by a key that is not trusted)
  64  usage error
)HELP";
}

std::string versionText() {
    return std::string("korvun-cli ") + KORVUN_VERSION + "\n";
}

} // namespace korvun::cli
