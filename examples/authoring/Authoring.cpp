#include "Authoring.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvun::authoring {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    std::exit(1);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

enum class Op { Equal, Delete, Insert };

/// Myers' greedy shortest edit script; memory grows with the number of differences.
std::vector<Op> editScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    const int offset = n + m + 1;
    std::vector<int> v(2 * offset + 1, 0);
    std::vector<std::vector<int>> trace;
    for (int d = 0; d <= n + m; ++d) {
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                        ? v[offset + k + 1]
                        : v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x < n || y < m)
                continue;
            // Walk back through the trace to recover the script.
            std::vector<Op> script;
            for (int step = d; step > 0; --step) {
                const std::vector<int>& prev = trace[step];
                int kk = x - y;
                bool down =
                    kk == -step || (kk != step && prev[offset + kk - 1] < prev[offset + kk + 1]);
                int prevK = down ? kk + 1 : kk - 1;
                int prevX = prev[offset + prevK];
                int prevY = prevX - prevK;
                while (x > prevX && y > prevY) {
                    script.push_back(Op::Equal);
                    --x;
                    --y;
                }
                script.push_back(down ? Op::Insert : Op::Delete);
                x = prevX;
                y = prevY;
            }
            while (x > 0 && y > 0) {
                script.push_back(Op::Equal);
                --x;
                --y;
            }
            std::reverse(script.begin(), script.end());
            return script;
        }
    }
    return {};
}

void appendLine(std::string& out, char mark, const std::string& line) {
    out += mark;
    out += line;
    if (line.empty() || line.back() != '\n')
        out += "\n\\ No newline at end of file\n";
}

std::string range(int start, int count) {
    // A hunk side of no lines is placed after the line before it.
    int first = count == 0 ? start : start + 1;
    return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

std::string evpDigest(const EVP_MD* type, const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, type, nullptr) != 1)
        die("digest failed");
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

void putBig32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string unifiedDiff(const std::string& oldText, const std::string& newText,
                        const std::string& label, int context) {
    std::vector<std::string> a = splitLines(oldText);
    std::vector<std::string> b = splitLines(newText);
    std::vector<Op> script = editScript(a, b);

    // Positions in a and b before each step of the script.
    struct Step {
        Op op;
        int x, y;
    };
    std::vector<Step> steps;
    int x = 0, y = 0;
    for (Op op : script) {
        steps.push_back({op, x, y});
        if (op != Op::Insert)
            ++x;
        if (op != Op::Delete)
            ++y;
    }

    std::string out;
    std::size_t i = 0;
    while (i < steps.size()) {
        while (i < steps.size() && steps[i].op == Op::Equal)
            ++i;
        if (i == steps.size())
            break;
        // A hunk: from `context` lines before the change up to `context` lines after the
        // last change that lies no more than 2 * context equal lines from the next.
        std::size_t begin = i >= static_cast<std::size_t>(context) ? i - context : 0;
        std::size_t end = i;
        for (;;) {
            while (end < steps.size() && steps[end].op != Op::Equal)
                ++end;
            std::size_t equalRun = end;
            while (equalRun < steps.size() && steps[equalRun].op == Op::Equal)
                ++equalRun;
            if (equalRun < steps.size() &&
                equalRun - end <= static_cast<std::size_t>(2 * context)) {
                end = equalRun;
                continue;
            }
            end = std::min(steps.size(), end + context);
            break;
        }
        int oldCount = 0, newCount = 0;
        std::string body;
        for (std::size_t s = begin; s < end; ++s) {
            const Step& step = steps[s];
            if (step.op == Op::Equal) {
                appendLine(body, ' ', a[step.x]);
                ++oldCount;
                ++newCount;
            } else if (step.op == Op::Delete) {
                appendLine(body, '-', a[step.x]);
                ++oldCount;
            } else {
                appendLine(body, '+', b[step.y]);
                ++newCount;
            }
        }
        if (out.empty())
            out = "--- " + label + "\n+++ " + label + "\n";
        out += "@@ -" + range(steps[begin].x, oldCount) + " +" + range(steps[begin].y, newCount) +
               " @@\n" + body;
        i = end;
    }
    return out;
}

std::string md5Hex(const std::string& bytes) {
    return evpDigest(EVP_md5(), bytes);
}

std::string sha1Hex(const std::string& bytes) {
    return evpDigest(EVP_sha1(), bytes);
}

std::string digestText(const std::string& bytes) {
    std::string hex = sha1Hex(bytes);
    std::string text = "<";
    for (int group = 0; group < 5; ++group) {
        if (group > 0)
            text += ' ';
        text += hex.substr(group * 8, 8);
    }
    return text + ">";
}

std::string payloadContainer(const std::string& bytes) {
    uLongf capacity = compressBound(bytes.size());
    std::string out(4 + capacity, '\0');
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    if (compress(reinterpret_cast<Bytef*>(out.data() + 4), &capacity,
                 reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) != Z_OK)
        die("zlib compress failed");
    out.resize(4 + capacity);
    return out;
}

std::string appleDouble(const std::string& resourceFork, const std::string& typeCode,
                        const std::string& creatorCode) {
    auto code = [](std::string text) {
        text.resize(4, '\0');
        return text;
    };
    std::string finderInfo = code(typeCode) + code(creatorCode);
    finderInfo.resize(32, '\0');
    const std::uint32_t headerSize = 26 + 2 * 12;
    std::string out;
    putBig32(out, 0x00051607);
    putBig32(out, 0x00020000);
    out += "Mac OS X        ";
    out += '\0';
    out += '\2';
    putBig32(out, 9);
    putBig32(out, headerSize);
    putBig32(out, 32);
    putBig32(out, 2);
    putBig32(out, headerSize + 32);
    putBig32(out, static_cast<std::uint32_t>(resourceFork.size()));
    return out + finderInfo + resourceFork;
}

Plist Plist::string(std::string text) {
    Plist value;
    value.text_ = std::move(text);
    return value;
}

Plist Plist::integer(std::int64_t number) {
    Plist value;
    value.kind_ = Kind::Integer;
    value.integer_ = number;
    return value;
}

Plist Plist::date(std::string iso8601) {
    Plist value;
    value.kind_ = Kind::Date;
    value.text_ = std::move(iso8601);
    return value;
}

Plist Plist::dictionary(Entries entries) {
    Plist value;
    value.kind_ = Kind::Dictionary;
    value.entries_ = std::make_shared<Entries>(std::move(entries));
    return value;
}

Plist& Plist::set(const std::string& key, Plist value) {
    entries_->emplace_back(key, std::move(value));
    return *this;
}

std::string Plist::xml() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    write(out, 0);
    return out + "</plist>\n";
}

void Plist::write(std::string& out, int depth) const {
    std::string indent(depth, '\t');
    switch (kind_) {
    case Kind::String:
        out += indent + "<string>" + xmlEscaped(text_) + "</string>\n";
        break;
    case Kind::Integer:
        out += indent + "<integer>" + std::to_string(integer_) + "</integer>\n";
        break;
    case Kind::Date:
        out += indent + "<date>" + text_ + "</date>\n";
        break;
    case Kind::Dictionary:
        out += indent + "<dict>\n";
        for (const auto& [key, value] : *entries_) {
            out += indent + "\t<key>" + xmlEscaped(key) + "</key>\n";
            value.write(out, depth + 1);
        }
        out += indent + "</dict>\n";
        break;
    }
}

void writeFileOrDie(const std::string& path, const std::string& bytes, unsigned mode) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        die("cannot write " + path);
    fs::permissions(path, static_cast<fs::perms>(mode), error);
    if (error)
        die("cannot set the mode of " + path + ": " + error.message());
}

void freshFolderOrDie(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        die("cannot remove " + path + ": " + error.message());
    fs::create_directories(path, error);
    if (error)
        die("cannot make " + path + ": " + error.message());
}

} // namespace korvun::authoring
