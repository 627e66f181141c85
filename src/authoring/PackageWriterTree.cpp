#include "authoring/PackageWriterTree.h"

#include "platform/Forks.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace korvun::package {
namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string fourCharacters(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xff);
        text += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return "'" + text + "'";
}

std::string linkTarget(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

bool scanFolder(const std::string& root, const std::string& relative, Tree& tree,
                std::string* error) {
    const std::string folder = root + relative;
    const auto names = platform::listDirectory(folder);
    if (!names) {
        if (error)
            *error = folder + ": the folder cannot be read";
        return false;
    }
    for (const std::string& name : *names) {
        const std::string path = relative + "/" + name;
        const auto item = scanItem(root + path);
        if (!item)
            continue; // gone while it was being listed
        tree[path] = *item;
        if (item->kind == ItemKind::Folder && !scanFolder(root, path, tree, error))
            return false;
    }
    return true;
}

void compareFiles(const std::string& expected, const std::string& actual, const std::string& label,
                  std::vector<std::string>& out) {
    std::string error;
    const auto want = readFileContent(expected, &error);
    const auto got = readFileContent(actual, &error);
    if (!want || !got) {
        out.push_back(label + ": " + error);
        return;
    }
    if (want->data != got->data)
        out.push_back(label + ": the data fork differs");
    if (want->fork != got->fork)
        out.push_back(label + ": the resource fork differs");
    if (want->typeCode != got->typeCode || want->creatorCode != got->creatorCode)
        out.push_back(label + ": type and creator are " + fourCharacters(got->typeCode) + " " +
                      fourCharacters(got->creatorCode) + ", not " + fourCharacters(want->typeCode) +
                      " " + fourCharacters(want->creatorCode));
    if (want->mode != got->mode)
        out.push_back(label + ": the mode is " + octal(got->mode) + ", not " + octal(want->mode));
}

const char* kindName(ItemKind kind) {
    switch (kind) {
    case ItemKind::Folder:
        return "a folder";
    case ItemKind::Symlink:
        return "a symbolic link";
    case ItemKind::File:
        break;
    }
    return "a file";
}

} // namespace

std::optional<TreeItem> scanItem(const std::string& path) {
    const auto attributes = platform::attributes(path);
    if (!attributes)
        return std::nullopt;
    TreeItem item;
    item.kind = attributes->isSymlink     ? ItemKind::Symlink
                : attributes->isDirectory ? ItemKind::Folder
                                          : ItemKind::File;
    item.dataSize = attributes->size;
    item.mode = attributes->permissions.value_or(0) & 07777;
    item.modificationDate = attributes->modificationDate;
    return item;
}

std::optional<Tree> scanTree(const std::string& root, std::string* error) {
    Tree tree;
    if (!scanFolder(root, "", tree, error))
        return std::nullopt;
    return tree;
}

std::optional<FileContent> readFileContent(const std::string& path, std::string* error) {
    FileContent content;
    auto data = platform::readFile(path);
    auto fork = platform::readFile(platform::resourceForkPath(path));
    auto info = platform::readFinderInfo(path);
    auto item = scanItem(path);
    if (!data || !fork || !info || !item) {
        if (error)
            *error = path + (!data ? ": the file cannot be read"
                                   : ": its resource fork (sidecar) cannot be read");
        return std::nullopt;
    }
    content.data = std::move(*data);
    content.fork = std::move(*fork);
    content.typeCode = info->typeCode;
    content.creatorCode = info->creatorCode;
    content.mode = item->mode;
    return content;
}

std::vector<std::string> itemDifferences(const std::string& expected, const std::string& actual,
                                         const std::string& label) {
    std::vector<std::string> out;
    const auto want = scanItem(expected);
    const auto got = scanItem(actual);
    if (!want || !got) {
        out.push_back(label + (want ? ": missing" : ": should not exist"));
        return out;
    }
    if (want->kind != got->kind) {
        out.push_back(label + ": is " + kindName(got->kind) + ", not " + kindName(want->kind));
        return out;
    }
    if (want->kind == ItemKind::Symlink) {
        if (linkTarget(expected) != linkTarget(actual))
            out.push_back(label + ": the symbolic link points elsewhere");
        return out;
    }
    if (want->kind == ItemKind::File) {
        compareFiles(expected, actual, label, out);
        return out;
    }
    std::string error;
    const auto wantTree = scanTree(expected, &error);
    const auto gotTree = scanTree(actual, &error);
    if (!wantTree || !gotTree) {
        out.push_back(label + ": " + error);
        return out;
    }
    std::set<std::string> paths;
    for (const auto& [path, item] : *wantTree)
        paths.insert(path);
    for (const auto& [path, item] : *gotTree)
        paths.insert(path);
    for (const std::string& path : paths) {
        const bool inWant = wantTree->count(path) != 0;
        const bool inGot = gotTree->count(path) != 0;
        if (!inWant || !inGot) {
            out.push_back(label + path + (inWant ? ": missing" : ": should not exist"));
            continue;
        }
        const TreeItem& a = wantTree->at(path);
        const TreeItem& b = gotTree->at(path);
        if (a.kind != b.kind)
            out.push_back(label + path + ": is " + kindName(b.kind) + ", not " + kindName(a.kind));
        else if (a.kind == ItemKind::File)
            compareFiles(expected + path, actual + path, label + path, out);
        else if (a.kind == ItemKind::Symlink &&
                 linkTarget(expected + path) != linkTarget(actual + path))
            out.push_back(label + path + ": the symbolic link points elsewhere");
    }
    return out;
}

std::uint64_t contentSize(const std::string& path) {
    const auto item = scanItem(path);
    if (!item || item->kind == ItemKind::Symlink)
        return 0;
    auto sizeOfFile = [](const std::string& file) {
        auto fork = platform::readResourceFork(file);
        auto attributes = platform::attributes(file);
        return (attributes ? attributes->size : 0) + (fork ? fork->size() : 0);
    };
    if (item->kind == ItemKind::File)
        return sizeOfFile(path);
    std::uint64_t total = 0;
    if (const auto tree = scanTree(path, nullptr))
        for (const auto& [relative, entry] : *tree)
            if (entry.kind == ItemKind::File)
                total += sizeOfFile(path + relative);
    return total;
}

} // namespace korvun::package
