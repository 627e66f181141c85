#include "run/InProcessPatch.h"

#include "platform/Process.h"
#include "platform/TempFolder.h"
#include "run/PatchManager.h"
#include "support/RecordingHost.h"

#include <cstdint>
#include <vector>

using namespace korvun;
using korvun::testing::readText;
using korvun::testing::RecordingHost;
using korvun::testing::writeText;

namespace {

/// What GNU patch leaves, run exactly as the diff applier runs it: argv FILE DIFF.
struct GnuOutcome {
    bool succeeded = false;
    Bytes file;
};

GnuOutcome runGnuPatch(const std::string& folder, const Bytes& file, const Bytes& diff) {
    platform::removeItem(folder);
    platform::createDirectories(folder);
    writeText(folder + "/file", file);
    writeText(folder + "/diff", diff);
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/patch";
    spec.args = {folder + "/file", folder + "/diff"};
    spec.environment = {{"PATCH_GET", "0"}};
    spec.mergeErrorIntoOutput = true;
    spec.discardOutput = true;
    const auto result = platform::runProcess(spec);
    return {result.succeeded(), readText(folder + "/file")};
}

TEST(InProcessPatch, AppliesExactHunksAndLeavesTheRestToGnuPatch) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes diff;
        std::optional<Bytes> result;
    };
    const Bytes unified = "--- a\n+++ b\n@@ -2,3 +2,3 @@\n b\n-c\n+C\n d\n";
    const Case cases[] = {
        {"exact", "a\nb\nc\nd\ne\n", unified, "a\nb\nC\nd\ne\n"},
        {"offset", "x\na\nb\nc\nd\ne\n", unified, std::nullopt},
        {"fuzz", "a\nB\nc\nd\ne\n", unified, std::nullopt},
        {"diff command before the headers", "a\nb\nc\nd\ne\n", "diff -u a b\n" + unified,
         "a\nb\nC\nd\ne\n"},
        {"git header", "a\nb\nc\nd\ne\n", "diff --git a/a b/a\n" + unified, std::nullopt},
        {"CR in a hunk line", "a\nb\nc\r\nd\ne\n",
         "--- a\n+++ b\n@@ -2,3 +2,3 @@\n b\n-c\r\n+C\n d\n", std::nullopt},
        {"CR in the file outside the hunk", "a\r\nb\nc\nd\ne\n", unified, "a\r\nb\nC\nd\ne\n"},
        {"created file", "a\n", "--- /dev/null\n+++ b\n@@ -0,0 +1 @@\n+a\n", std::nullopt},
        {"second file", "a\nb\nc\nd\ne\n", unified + "--- c\n+++ c\n@@ -1 +1 @@\n-a\n+A\n",
         std::nullopt},
        {"ed script", "a\n", "1c\nA\n.\n", std::nullopt},
        {"normal diff", "a\n", "1c1\n< a\n---\n> A\n", std::nullopt},
        {"short trailing context away from the end", "a\nb\nc\nd\ne\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n", std::nullopt},
        {"short trailing context at the end", "a\nb\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n", "a\nB\n"},
        {"no newline, spelled out", "a\nb",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+B\n", "a\nB\n"},
        {"no newline, not spelled out", "a\nb", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n",
         std::nullopt},
        {"context diff", "a\nb\nc\nd\ne\n",
         "*** a\n--- b\n***************\n*** 2,4 ****\n  b\n! c\n  d\n--- 2,4 ----\n  b\n! C\n  "
         "d\n",
         "a\nb\nC\nd\ne\n"},
        {"context diff with an omitted part", "a\nb\nc\n",
         "*** a\n--- b\n***************\n*** 1,2 ****\n--- 1,3 ----\n  a\n+ x\n  b\n",
         std::nullopt},
        {"final newline taken away", "a\nb\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n", "a\nb"},
        {"context line without newline on both sides", "a\nb",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n\\ No newline at end of file\n", "A\nb"},
        {"marker inside a side", "a\nb\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-a\n\\ No newline at end of file\n+A\n b\n", std::nullopt},
        {"new side without newline away from the end", "a\nb\nc\nd\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n\\ No newline at end of file\n", std::nullopt},
        {"two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
         "--- a\n+++ b\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -8,2 +8,3 @@\n 8\n+eight\n 9\n",
         "one\n2\n3\n4\n5\n6\n7\n8\neight\n9\n"},
        {"hunks out of order", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
         "--- a\n+++ b\n@@ -8,2 +8,3 @@\n 8\n+eight\n 9\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n",
         std::nullopt},
        {"counts that do not add up", "a\nb\n", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n",
         std::nullopt},
        {"emptied file", "a\n", "--- a\n+++ b\n@@ -1 +0,0 @@\n-a\n", std::nullopt},
    };
    platform::TempFolder work;
    for (const Case& c : cases) {
        const auto mine = applyDiffInProcess(c.file, c.diff);
        EXPECT_EQ(mine, c.result) << c.name;
        if (mine) {
            const GnuOutcome gnu = runGnuPatch(work.path() + "/gnu", c.file, c.diff);
            EXPECT_TRUE(gnu.succeeded) << c.name;
            EXPECT_EQ(*mine, gnu.file) << c.name;
        }
    }
}

/// splitmix64: the same cases on every platform.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  private:
    std::uint64_t state_;
};

/// Lines from a few words, so that contexts repeat and GNU patch finds other places to try.
std::vector<Bytes> randomLines(Random& random) {
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "", "beta"};
    std::vector<Bytes> lines(random.below(30));
    for (Bytes& line : lines) {
        line = kWords[random.below(std::size(kWords))];
        if (random.chance(4))
            line += "\rcr"; // a lone CR survives the line-end normalisation
        if (random.chance(2))
            line += Bytes("\0nul", 4);
    }
    return lines;
}

void edit(std::vector<Bytes>& lines, Random& random, int edits) {
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = random.below(lines.size() + 1);
        switch (random.below(3)) {
        case 0:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         "new" + std::to_string(random.below(5)));
            break;
        case 1:
            if (at < lines.size())
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at < lines.size())
                lines[at] = "changed" + std::to_string(random.below(3));
        }
    }
}

Bytes join(const std::vector<Bytes>& lines, bool finalNewline) {
    Bytes text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || finalNewline)
            text += '\n';
    }
    return text;
}

/// A diff made by diffutils: unified or context, with 0 to 3 lines of context.
Bytes makeDiff(const std::string& folder, const Bytes& before, const Bytes& after, Random& random) {
    writeText(folder + "/before", before);
    writeText(folder + "/after", after);
    const bool unified = random.chance(70);
    const std::string context = std::to_string(random.below(4));
    platform::ProcessSpec spec;
    spec.program = "/usr/bin/diff";
    spec.args = {"-a",
                 unified ? "-U" + context : "-C" + context,
                 "--label",
                 "before",
                 "--label",
                 "after",
                 folder + "/before",
                 folder + "/after"};
    spec.captureOutput = true;
    return platform::runProcess(spec).output;
}

/// Moves one hunk's stated old start by a line or two.
void shiftAHunk(Bytes& diff, Random& random) {
    std::vector<std::size_t> starts;
    for (std::size_t at = diff.find("\n@@ -"); at != Bytes::npos; at = diff.find("\n@@ -", at + 1))
        starts.push_back(at + 5);
    if (starts.empty())
        return;
    const std::size_t at = starts[random.below(starts.size())];
    std::size_t end = at;
    while (end < diff.size() && diff[end] >= '0' && diff[end] <= '9')
        ++end;
    const long line = std::stol(diff.substr(at, end - at));
    const long moved =
        std::max(1L, line + (random.chance(50) ? 1L : -1L) * long(1 + random.below(2)));
    diff.replace(at, end - at, std::to_string(moved));
}

} // namespace

// The applier answers only where it gives what GNU patch gives; with the fallback, the diff
// applier as a whole then agrees with GNU patch on every diff, whichever way it takes.
TEST(InProcessPatch, AgreesWithGnuPatchOnRandomDiffs) {
    platform::TempFolder work;
    RecordingHost host;
    Random random(20261222);
    int inProcess = 0;
    int fellBack = 0;
    int gnuFailed = 0;
    int contextInProcess = 0;
    int markerInProcess = 0;
    constexpr int kCases = 300;
    for (int n = 0; n < kCases; ++n) {
        std::vector<Bytes> before = randomLines(random);
        const bool beforeNewline = !random.chance(15);
        std::vector<Bytes> after = before;
        edit(after, random, 1 + int(random.below(4)));
        const bool afterNewline = random.chance(15) ? !beforeNewline : beforeNewline;
        Bytes diff =
            makeDiff(work.path(), join(before, beforeNewline), join(after, afterNewline), random);
        if (diff.empty())
            continue;
        if (random.chance(10))
            shiftAHunk(diff, random);
        if (random.chance(5)) {
            const std::size_t at = diff.find("\n+");
            if (at != Bytes::npos)
                diff.insert(at + 2, "\r");
        }

        // The file the diff meets: the one it was made from, or that file moved, changed
        // or cut short, so that hunks apply at an offset, with fuzz or not at all.
        std::vector<Bytes> target = before;
        bool targetNewline = beforeNewline;
        if (random.chance(40))
            edit(target, random, 1 + int(random.below(2)));
        if (random.chance(10))
            targetNewline = !targetNewline;
        const Bytes file = join(target, targetNewline);
        const Bytes normalized = normalizeLineEnds(file);

        const auto mine = applyDiffInProcess(normalized, diff);
        const GnuOutcome gnu = runGnuPatch(work.path() + "/gnu", normalized, diff);
        const std::string label =
            "case " + std::to_string(n) + "\nfile:\n" + file + "\ndiff:\n" + diff;
        if (mine) {
            ++inProcess;
            contextInProcess += diff.starts_with("*** ") ? 1 : 0;
            markerInProcess += diff.find("\n\\ ") != Bytes::npos ? 1 : 0;
            EXPECT_TRUE(gnu.succeeded) << label;
            EXPECT_EQ(*mine, gnu.file) << label;
        } else {
            ++fellBack;
        }
        gnuFailed += gnu.succeeded ? 0 : 1;

        const std::string target_path = work.path() + "/target";
        writeText(target_path, file);
        writeText(work.path() + "/package.diff", diff);
        PatchManager manager(&host, work.path() + "/Resources", &work);
        manager.patchFile(target_path, work.path() + "/package.diff", false, false);
        EXPECT_EQ(!manager.hasError(), gnu.succeeded) << label;
        if (gnu.succeeded) {
            EXPECT_EQ(readText(target_path), gnu.file) << label;
        }
    }
    // Both ways, and failures, are met often enough for the comparison to mean something.
    EXPECT_GT(inProcess, kCases / 5);
    EXPECT_GT(fellBack, kCases / 5);
    EXPECT_GT(gnuFailed, kCases / 20);
    EXPECT_GT(contextInProcess, 0);
    EXPECT_GT(markerInProcess, 0);
}
