// Writes the benchmark workload: a tree of about 2,000 text files of 1 to 200 KB, the same
// tree after an update (30% of the files changed by a few lines, 2% deleted, 2% added), and
// the Korvun patch package that makes the first into the second.
//
//   make_workload OUTPUT_FOLDER [FILES]
//
// OUTPUT_FOLDER/old/tree   the tree before the update (the target)
// OUTPUT_FOLDER/new/tree   the tree after it
// OUTPUT_FOLDER/Resources  the patch package
//
// Everything comes from one fixed seed, so every run writes the same bytes.
#include "Authoring.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvun::authoring;

namespace {

/// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    /// A number in [low, high].
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }
    /// A number in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

  private:
    std::uint64_t state_;
};

const char* const kWords[] = {
    "patch",  "fork",    "resource", "digest", "folder",  "version", "update", "chain",
    "target", "package", "release",  "build",  "install", "archive", "bundle", "header",
    "source", "window",  "status",   "record", "entry",   "payload", "script", "module",
    "kernel", "driver",  "stream",   "buffer", "vector",  "string",  "number", "letter"};

std::string line(Random& random) {
    std::string text;
    std::size_t length = random.between(30, 110);
    while (text.size() < length) {
        if (!text.empty())
            text += ' ';
        text += kWords[random.next() % (sizeof kWords / sizeof *kWords)];
    }
    return text + '\n';
}

/// Sizes from 1 to 200 KB, log-uniform: many small files and a few large ones.
std::vector<std::string> lines(Random& random) {
    double kilobytes = std::exp(random.unit() * std::log(200.0));
    std::size_t size = static_cast<std::size_t>(kilobytes * 1024);
    std::vector<std::string> result;
    std::size_t total = 0;
    while (total < size) {
        result.push_back(line(random));
        total += result.back().size();
    }
    return result;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l;
    return text;
}

/// A few lines replaced, inserted or removed.
std::vector<std::string> changed(std::vector<std::string> lines, Random& random) {
    int edits = static_cast<int>(random.between(1, 5));
    for (int i = 0; i < edits; ++i) {
        std::size_t at = random.next() % lines.size();
        switch (random.next() % 3) {
        case 0:
            lines[at] = line(random);
            break;
        case 1:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line(random));
            break;
        default:
            if (lines.size() > 1)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
    return lines;
}

std::string pathOf(int index) {
    char name[64];
    std::snprintf(name, sizeof name, "/dir%02d/sub%d/file%04d.txt", index % 40, (index / 40) % 3,
                  index);
    return name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_workload OUTPUT_FOLDER [FILES]\n");
        return 64;
    }
    const std::string out = argv[1];
    const int fileCount = argc == 3 ? std::atoi(argv[2]) : 2000;
    if (fileCount < 1) {
        std::fprintf(stderr, "make_workload: FILES must be a positive number\n");
        return 64;
    }
    const std::string oldTree = out + "/old/tree";
    const std::string newTree = out + "/new/tree";
    const std::string resources = out + "/Resources";
    const std::string patch = resources + "/Patch1";
    for (const std::string& folder : {oldTree, newTree, resources})
        freshFolderOrDie(folder);

    Random random(20261222);
    Plist description = Plist::dictionary();
    int entries = 0;
    auto addEntry = [&](Plist entry) {
        description.set("File" + std::to_string(++entries), std::move(entry));
    };

    // The version file identifies the old tree and changes with the update.
    const std::string oldVersion = "tree 1.0\n";
    const std::string newVersion = "tree 1.1\n";
    writeFileOrDie(oldTree + "/VERSION", oldVersion);
    writeFileOrDie(newTree + "/VERSION", newVersion);
    writeFileOrDie(patch + "/Data/VERSION", unifiedDiff(oldVersion, newVersion, "VERSION"));
    addEntry(Plist::dictionary({{"type", Plist::string("DataForkCmp")},
                                {"originalPath", Plist::string("/VERSION")},
                                {"newPath", Plist::string("/VERSION")},
                                {"SHA1", Plist::string(digestText(oldVersion))}}));

    const int added = std::max(1, fileCount / 50);
    for (int i = 0; i < fileCount + added; ++i) {
        const std::string path = pathOf(i);
        std::vector<std::string> before = lines(random);
        if (i >= fileCount) {
            std::string text = join(before);
            writeFileOrDie(newTree + path, text);
            writeFileOrDie(patch + "/Data" + path, text);
            addEntry(Plist::dictionary({{"type", Plist::string("Create")},
                                        {"originalPath", Plist::string("")},
                                        {"newPath", Plist::string(path)},
                                        {"SHA1", Plist::string("0")}}));
            continue;
        }
        const std::string oldText = join(before);
        writeFileOrDie(oldTree + path, oldText);
        const std::uint64_t fate = random.next() % 100;
        if (fate < 2) {
            addEntry(Plist::dictionary({{"type", Plist::string("Delete")},
                                        {"originalPath", Plist::string(path)},
                                        {"SHA1", Plist::string(digestText(oldText))}}));
            continue;
        }
        if (fate < 32) {
            const std::string newText = join(changed(before, random));
            writeFileOrDie(newTree + path, newText);
            if (newText != oldText) {
                writeFileOrDie(patch + "/Data" + path,
                               unifiedDiff(oldText, newText, path.substr(1)));
                addEntry(Plist::dictionary({{"type", Plist::string("DataForkCmp")},
                                            {"originalPath", Plist::string(path)},
                                            {"newPath", Plist::string(path)},
                                            {"SHA1", Plist::string(digestText(oldText))}}));
            }
            continue;
        }
        writeFileOrDie(newTree + path, oldText);
    }

    description.set("fileToChecksum", Plist::string("VERSION"))
        .set("md5Checksum", Plist::string(md5Hex(oldVersion)))
        .set("nameOfApp", Plist::string("tree"))
        .set("NumberOfFile", Plist::integer(entries))
        .set("NumberOfSpecialFile", Plist::integer(0));
    writeFileOrDie(patch + "/patch.plist", description.xml());
    writeFileOrDie(resources + "/main.plist",
                   Plist::dictionary({{"NumberOfPatch", Plist::integer(1)},
                                      {"windowTitle", Plist::string("Benchmark")},
                                      {"theApptoPatchName", Plist::string("tree")}})
                       .xml());
    std::printf("%d files, %d entries\n", fileCount + 1, entries);
    return 0;
}
