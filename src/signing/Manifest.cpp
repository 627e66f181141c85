#include "signing/Manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace korvun::signing {
namespace {

constexpr char kHex[] = "0123456789abcdef";
/// The SHA-256 of no bytes: a folder's digest.
constexpr const char* kEmptySHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool isPlain(unsigned char byte) {
    return byte >= 0x21 && byte <= 0x7e && byte != '\\';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string octal(unsigned permissions) {
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, permissions >>= 3)
        text[std::size_t(i)] = char('0' + (permissions & 7));
    return text;
}

std::string lineOf(const ManifestLine& line) {
    return std::string(kindName(line.kind)) + ' ' + octal(line.permissions) + ' ' +
           std::to_string(line.size) + ' ' + line.sha256 + ' ' + escapePath(line.path) + '\n';
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1)
        parts.push_back(line.substr(start, space - start));
    parts.push_back(line.substr(start));
    return parts;
}

std::optional<platform::RawKind> kindNamed(const std::string& name) {
    for (auto kind : {platform::RawKind::File, platform::RawKind::Folder, platform::RawKind::Link})
        if (name == kindName(kind))
            return kind;
    return std::nullopt;
}

/// A path of one or more components, none of them empty, "." or "..".
bool isRelativePath(const std::string& path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find('\0') != std::string::npos)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::optional<ManifestLine> parseLine(const std::string& text) {
    const auto parts = fields(text);
    if (parts.size() != 5)
        return std::nullopt;
    ManifestLine line;
    const auto kind = kindNamed(parts[0]);
    const auto path = unescapePath(parts[4]);
    if (!kind || !path || !isRelativePath(*path))
        return std::nullopt;
    line.kind = *kind;
    line.path = *path;
    if (parts[1].size() != 4 || parts[1].find_first_not_of("01234567") != std::string::npos)
        return std::nullopt;
    line.permissions = unsigned(std::stoul(parts[1], nullptr, 8));
    if (parts[2].empty() || parts[2].size() > 19 ||
        parts[2].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    line.size = std::stoull(parts[2]);
    if (parts[3].size() != 64 ||
        !std::all_of(parts[3].begin(), parts[3].end(), [](char c) { return hexValue(c) >= 0; }))
        return std::nullopt;
    line.sha256 = parts[3];
    // The canonical form only: no leading zeros, no escape of a plain byte.
    if (lineOf(line) != text + '\n')
        return std::nullopt;
    return line;
}

/// A link that can only lead below its own folder: relative, without any ".." component. A
/// link's target is text, not bytes that were checked; followed with ".." (even through other
/// links of the package) it could reach anything on the machine.
bool staysBelowItsFolder(const std::string& target) {
    if (target.empty() || target.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = target.find('/', start);
        if (target.substr(start, slash - start) == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

/// The walk's visitor: digests each item and, with a writer, copies it from the same bytes.
class Scanner : public platform::RawTreeVisitor {
  public:
    explicit Scanner(platform::RawTreeWriter* copy) : copy_(copy), context_(EVP_MD_CTX_new()) {}

    bool item(const platform::RawItem& item) override {
        if (item.kind == platform::RawKind::Link && !staysBelowItsFolder(item.linkTarget))
            return fail(escapePath(item.path) + " is a link that may lead outside the package");
        if (copy_ && !copy_->item(item))
            return fail(item.path + ": cannot be copied");
        if (item.kind == platform::RawKind::File)
            return context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
        ManifestLine line{item.kind, item.permissions, item.size, kEmptySHA256, item.path};
        if (item.kind == platform::RawKind::Link)
            line.sha256 = sha256Of(item.linkTarget);
        lines.push_back(std::move(line));
        return true;
    }
    bool bytes(const char* data, std::size_t size) override {
        if (copy_ && !copy_->bytes(data, size))
            return fail("the copy cannot be written");
        return EVP_DigestUpdate(context_.get(), data, size) == 1;
    }
    bool fileEnd(const platform::RawItem& item) override {
        if (copy_ && !copy_->fileEnd(item))
            return fail(item.path + ": cannot be copied");
        const auto digest = finish();
        if (!digest)
            return false;
        lines.push_back({item.kind, item.permissions, item.size, *digest, item.path});
        return true;
    }

    std::vector<ManifestLine> lines;
    std::string error;

  private:
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    std::optional<std::string> finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
            return std::nullopt;
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 15];
        }
        return hex;
    }
    std::string sha256Of(const std::string& bytes) {
        if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
            return {};
        return finish().value_or("");
    }

    platform::RawTreeWriter* copy_;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

bool byPath(const ManifestLine& a, const ManifestLine& b) {
    return a.path < b.path;
}

} // namespace

const char* kindName(platform::RawKind kind) {
    switch (kind) {
    case platform::RawKind::Folder:
        return "folder";
    case platform::RawKind::Link:
        return "link";
    case platform::RawKind::File:
        break;
    }
    return "file";
}

std::string escapePath(const std::string& path) {
    std::string text;
    for (unsigned char byte : path) {
        if (isPlain(byte) || byte == '/') {
            text += char(byte);
            continue;
        }
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::optional<std::string> unescapePath(const std::string& text) {
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte != '\\') {
            if (!isPlain(byte))
                return std::nullopt;
            path += char(byte);
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x' || hexValue(text[i + 2]) < 0 ||
            hexValue(text[i + 3]) < 0)
            return std::nullopt;
        path += char(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
        i += 3;
    }
    return path;
}

std::string formatManifest(std::vector<ManifestLine> lines) {
    std::sort(lines.begin(), lines.end(), byPath);
    std::string text;
    for (const ManifestLine& line : lines)
        text += lineOf(line);
    return text;
}

std::optional<std::vector<ManifestLine>> parseManifest(const std::string& text,
                                                       std::string* error) {
    std::vector<ManifestLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string number = "line " + std::to_string(lines.size() + 1);
        if (end == std::string::npos) {
            *error = number + " has no line end";
            return std::nullopt;
        }
        auto line = parseLine(text.substr(start, end - start));
        if (!line) {
            *error = number + " is not a manifest line";
            return std::nullopt;
        }
        if (!lines.empty() && !(lines.back().path < line->path)) {
            *error = number + " is out of order";
            return std::nullopt;
        }
        lines.push_back(std::move(*line));
        start = end + 1;
    }
    return lines;
}

std::optional<std::vector<ManifestLine>>
scanPackage(const std::string& resources, std::string* error, platform::RawTreeWriter* copy) {
    Scanner scanner(copy);
    if (!platform::walkRawTree(resources, scanner, error, kSignatureFileName)) {
        if (error->empty())
            *error = scanner.error.empty() ? "the package cannot be read" : scanner.error;
        return std::nullopt;
    }
    std::sort(scanner.lines.begin(), scanner.lines.end(), byPath);
    return std::move(scanner.lines);
}

std::optional<ManifestDifference> firstDifference(const std::vector<ManifestLine>& expected,
                                                  const std::vector<ManifestLine>& actual) {
    using What = ManifestDifference::What;
    auto e = expected.begin();
    auto a = actual.begin();
    while (e != expected.end() || a != actual.end()) {
        if (a == actual.end() || (e != expected.end() && e->path < a->path))
            return ManifestDifference{What::Removed, e->path};
        if (e == expected.end() || a->path < e->path)
            return ManifestDifference{What::Added, a->path};
        if (e->kind != a->kind)
            return ManifestDifference{What::KindChanged, e->path};
        if (!(*e == *a))
            return ManifestDifference{What::Changed, e->path};
        ++e;
        ++a;
    }
    return std::nullopt;
}

} // namespace korvun::signing
