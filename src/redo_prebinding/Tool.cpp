#include "redo_prebinding/Tool.h"

#include <optional>
#include <ostream>

#include "Version.h"
#include "redo_prebinding/FileRewrite.h"
#include "redo_prebinding/Normalize.h"

namespace korvun::prebinding {

namespace {

constexpr const char* kUsage = "usage: redo_prebinding -i -u FILE\n";

constexpr const char* kHelp =
    "\n"
    "Rewrites the prebound Mach-O file FILE (thin or fat, 32- or 64-bit, PowerPC or Intel)\n"
    "in place into its unprebound form, so that copies prebound against different library\n"
    "versions become the same bytes. A file that is not Mach-O or not prebound is left as it\n"
    "was.\n"
    "\n"
    "  -i         leave a file that is not prebound as it is and succeed\n"
    "  -u         remove the prebinding\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the file was unprebound or needed no change, 1 when it is damaged\n"
    "or cannot be read or replaced (it is then left as it was), 2 for a usage error.\n";

/// The file named by exactly -i, -u and one path, in any order, "--" ending the options.
std::optional<std::string> parseArguments(const std::vector<std::string>& arguments,
                                          std::string& problem) {
    bool ignoreNonPrebound = false;
    bool unprebind = false;
    bool optionsEnded = false;
    std::optional<std::string> file;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "-i" || argument == "-u")) {
            bool& seen = argument == "-i" ? ignoreNonPrebound : unprebind;
            if (seen) {
                problem = "option " + argument + " given twice";
                return std::nullopt;
            }
            seen = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            problem = "unknown option " + argument;
            return std::nullopt;
        } else if (file) {
            problem = "more than one file given";
            return std::nullopt;
        } else {
            file = argument;
        }
    }
    if (!ignoreNonPrebound || !unprebind) {
        problem = "the options -i and -u are both required";
        return std::nullopt;
    }
    if (!file || file->empty()) {
        problem = "no file given";
        return std::nullopt;
    }
    return file;
}

int fail(std::ostream& err, const std::string& path, const std::string& reason) {
    err << "redo_prebinding: " << path << ": " << reason << "; the file was left as it was\n";
    return kExitFailure;
}

int unprebindFile(const std::string& path, std::ostream& err) {
    FileContents contents;
    std::string error;
    const ReadStatus status = readFile(
        path, [](std::span<const uint8_t> head) { return mayBeMachO(head); }, contents, error);
    if (status == ReadStatus::Failed)
        return fail(err, path, error);
    if (status == ReadStatus::Skipped)
        return kExitSuccess;

    const Result result = normalizePrebinding(contents.bytes);
    if (result.outcome == Outcome::Damaged)
        return fail(err, path, "damaged Mach-O file: " + result.reason);
    if (result.outcome != Outcome::Unprebound)
        return kExitSuccess;
    if (!replaceFile(contents, contents.bytes, error))
        return fail(err, path, error);
    return kExitSuccess;
}

} // namespace

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() == 1 && arguments[0] == "--help") {
        out << kUsage << kHelp;
        return kExitSuccess;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "redo_prebinding (Korvun) " << KORVUN_VERSION << "\n";
        return kExitSuccess;
    }
    std::string problem;
    const std::optional<std::string> file = parseArguments(arguments, problem);
    if (!file) {
        err << "redo_prebinding: " << problem << "\n" << kUsage;
        return kExitUsage;
    }
    return unprebindFile(*file, err);
}

} // namespace korvun::prebinding
