#include "run/InProcessPatch.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace korvun {
namespace {

// GNU patch places a hunk by trying, at fuzz 0, the line the hunk names (moved by the offset
// of the hunks before it) before any other place; a hunk whose leading context is shorter
// than its trailing context (and that starts at line 1) may only match at the start of the
// file, and one whose trailing context is shorter only at its end. When every hunk matches
// exactly at that first place, there is no offset to carry, no fuzz, no reversed-patch
// question, and the result is determined. Every rule below keeps to that case and answers
// nothing for the rest.

struct HunkLine {
    char kind; ///< ' ' context, '-' old side only, '+' new side only
    std::string_view text;
};

struct Hunk {
    long first = 0; ///< the old side's first line, from 1
    long oldCount = 0;
    long newCount = 0;
    std::vector<HunkLine> lines;
    bool oldIncomplete = false; ///< the old side's last line has no newline
    bool newIncomplete = false; ///< the new side's last line has no newline
    long prefixContext = 0;
    long suffixContext = 0;
};

using Lines = std::vector<std::string_view>;

/// The diff's lines without their newlines; nullopt unless every line ends with one.
std::optional<Lines> splitLines(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            return std::nullopt;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// A line number of at most nine digits; advances text past it.
std::optional<long> number(std::string_view& text) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9)
        return std::nullopt;
    long value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    return value;
}

bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

/// "START[,COUNT]" of a unified hunk header; the count is 1 when absent.
bool unifiedRange(std::string_view& text, long& start, long& count) {
    const auto first = number(text);
    if (!first)
        return false;
    start = *first;
    count = 1;
    if (consume(text, ",")) {
        const auto n = number(text);
        if (!n)
            return false;
        count = *n;
    }
    return true;
}

/// "FIRST[,LAST]" of a context hunk header, as a first line and a count of at least one.
bool contextRange(std::string_view& text, long& start, long& count) {
    const auto first = number(text);
    if (!first)
        return false;
    long last = *first;
    if (consume(text, ",")) {
        const auto n = number(text);
        if (!n)
            return false;
        last = *n;
    }
    if (*first < 1 || last < *first)
        return false;
    start = *first;
    count = last - *first + 1;
    return true;
}

/// A header naming no file or dated at the epoch stands for a file created or deleted.
bool plainHeader(std::string_view line) {
    for (std::string_view mark : {"/dev/null", "1969", "1970"}) {
        if (line.find(mark) != std::string_view::npos)
            return false;
    }
    return true;
}

/// Leading and trailing context; false for a hunk without a change.
bool measureContext(Hunk& hunk) {
    std::size_t lead = 0;
    while (lead < hunk.lines.size() && hunk.lines[lead].kind == ' ')
        ++lead;
    if (lead == hunk.lines.size())
        return false;
    std::size_t trail = 0;
    while (hunk.lines[hunk.lines.size() - 1 - trail].kind == ' ')
        ++trail;
    hunk.prefixContext = static_cast<long>(lead);
    hunk.suffixContext = static_cast<long>(trail);
    return true;
}

bool isNoNewlineMarker(std::string_view line) {
    return line.starts_with("\\ ");
}

/// One unified hunk from lines[i] (its "@@" line) on; i ends past it.
std::optional<Hunk> unifiedHunk(const Lines& lines, std::size_t& i) {
    std::string_view header = lines[i++];
    Hunk hunk;
    long newStart = 0;
    if (!consume(header, "@@ -") || !unifiedRange(header, hunk.first, hunk.oldCount) ||
        !consume(header, " +") || !unifiedRange(header, newStart, hunk.newCount) ||
        !consume(header, " @@"))
        return std::nullopt;
    // An empty old side is an insertion GNU patch may take for a file to create.
    if (hunk.first < 1 || hunk.oldCount < 1)
        return std::nullopt;
    long oldSeen = 0;
    long newSeen = 0;
    while (oldSeen < hunk.oldCount || newSeen < hunk.newCount) {
        if (i == lines.size() || lines[i].empty())
            return std::nullopt;
        const char kind = lines[i][0];
        if (kind != ' ' && kind != '-' && kind != '+')
            return std::nullopt;
        const bool old = kind != '+';
        const bool fresh = kind != '-';
        if ((old && ++oldSeen > hunk.oldCount) || (fresh && ++newSeen > hunk.newCount))
            return std::nullopt;
        hunk.lines.push_back({kind, lines[i].substr(1)});
        ++i;
        if (i < lines.size() && lines[i].starts_with("\\")) {
            // GNU patch reads the marker only after the last line of a side; a context line
            // must end both sides.
            const bool oldLast = oldSeen == hunk.oldCount;
            const bool newLast = newSeen == hunk.newCount;
            if (!isNoNewlineMarker(lines[i]) || (old && !oldLast) || (fresh && !newLast))
                return std::nullopt;
            hunk.oldIncomplete = hunk.oldIncomplete || old;
            hunk.newIncomplete = hunk.newIncomplete || fresh;
            ++i;
        }
    }
    if (!measureContext(hunk))
        return std::nullopt;
    return hunk;
}

/// One part of a context hunk: its lines as (mark, text), up to the line that ends it.
std::optional<std::vector<HunkLine>> contextPart(const Lines& lines, std::size_t& i,
                                                 std::string_view changeMarks) {
    std::vector<HunkLine> part;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (line.size() < 2 || line[1] != ' ')
            break;
        if (line[0] != ' ' && changeMarks.find(line[0]) == std::string_view::npos)
            return std::nullopt;
        part.push_back({line[0], line.substr(2)});
        ++i;
    }
    return part;
}

/// Context lines around exactly one run of changed lines.
bool oneChangeRun(const std::vector<HunkLine>& part, std::size_t& lead, std::size_t& trail) {
    lead = 0;
    while (lead < part.size() && part[lead].kind == ' ')
        ++lead;
    if (lead == part.size())
        return false;
    trail = 0;
    while (part[part.size() - 1 - trail].kind == ' ')
        ++trail;
    for (std::size_t k = lead; k < part.size() - trail; ++k) {
        if (part[k].kind == ' ')
            return false;
    }
    return true;
}

/// One context hunk from lines[i] (its row of stars) on. Only hunks with both parts written
/// out, one run of changes and the same context on both sides: GNU patch reworks the others.
std::optional<Hunk> contextHunk(const Lines& lines, std::size_t& i) {
    if (lines[i++] != "***************" || i == lines.size())
        return std::nullopt;
    Hunk hunk;
    std::string_view header = lines[i++];
    if (!consume(header, "*** ") || !contextRange(header, hunk.first, hunk.oldCount) ||
        header != " ****")
        return std::nullopt;
    const auto old = contextPart(lines, i, "-!");
    if (!old || old->empty() || static_cast<long>(old->size()) != hunk.oldCount ||
        i == lines.size())
        return std::nullopt;
    header = lines[i++];
    long newStart = 0;
    if (!consume(header, "--- ") || !contextRange(header, newStart, hunk.newCount) ||
        header != " ----")
        return std::nullopt;
    const auto fresh = contextPart(lines, i, "+!");
    if (!fresh || static_cast<long>(fresh->size()) != hunk.newCount)
        return std::nullopt;
    std::size_t oldLead, oldTrail, newLead, newTrail;
    if (!oneChangeRun(*old, oldLead, oldTrail) || !oneChangeRun(*fresh, newLead, newTrail) ||
        oldLead != newLead || oldTrail != newTrail)
        return std::nullopt;
    for (std::size_t k = 0; k < oldLead; ++k) {
        if ((*old)[k].text != (*fresh)[k].text)
            return std::nullopt;
    }
    for (std::size_t k = 1; k <= oldTrail; ++k) {
        if ((*old)[old->size() - k].text != (*fresh)[fresh->size() - k].text)
            return std::nullopt;
    }
    for (std::size_t k = 0; k < oldLead; ++k)
        hunk.lines.push_back({' ', (*old)[k].text});
    for (std::size_t k = oldLead; k < old->size() - oldTrail; ++k)
        hunk.lines.push_back({'-', (*old)[k].text});
    for (std::size_t k = newLead; k < fresh->size() - newTrail; ++k)
        hunk.lines.push_back({'+', (*fresh)[k].text});
    for (std::size_t k = old->size() - oldTrail; k < old->size(); ++k)
        hunk.lines.push_back({' ', (*old)[k].text});
    if (!measureContext(hunk))
        return std::nullopt;
    return hunk;
}

/// The hunks of a diff that holds one file's unified or context hunks and nothing else but
/// leading "diff" command lines.
std::optional<std::vector<Hunk>> parseDiff(std::string_view diff) {
    if (std::memchr(diff.data(), '\r', diff.size()) || std::memchr(diff.data(), '\0', diff.size()))
        return std::nullopt;
    const auto lines = splitLines(diff);
    if (!lines)
        return std::nullopt;
    std::size_t i = 0;
    while (i < lines->size() && (*lines)[i].starts_with("diff ") &&
           !(*lines)[i].starts_with("diff --git"))
        ++i;
    if (i + 2 >= lines->size())
        return std::nullopt;
    const std::string_view oldHeader = (*lines)[i];
    const std::string_view newHeader = (*lines)[i + 1];
    if (!plainHeader(oldHeader) || !plainHeader(newHeader))
        return std::nullopt;
    const bool unified = oldHeader.starts_with("--- ") && newHeader.starts_with("+++ ");
    const bool context = oldHeader.starts_with("*** ") && newHeader.starts_with("--- ");
    if (!unified && !context)
        return std::nullopt;
    i += 2;
    std::vector<Hunk> hunks;
    while (i < lines->size()) {
        auto hunk = unified ? unifiedHunk(*lines, i) : contextHunk(*lines, i);
        if (!hunk)
            return std::nullopt;
        hunks.push_back(std::move(*hunk));
    }
    if (hunks.empty())
        return std::nullopt;
    return hunks;
}

/// The file's bytes as they are walked line by line, from 1.
class FileCursor {
  public:
    explicit FileCursor(std::string_view file) : file_(file) {}

    long line() const { return line_; }
    std::size_t position() const { return position_; }
    bool atEnd() const { return position_ == file_.size(); }

    /// The current line, its newline if it has one, and steps past it; false at the end.
    bool take(std::string_view& text, bool& newline) {
        if (atEnd())
            return false;
        const std::size_t end = file_.find('\n', position_);
        newline = end != std::string_view::npos;
        const std::size_t stop = newline ? end : file_.size();
        text = file_.substr(position_, stop - position_);
        position_ = newline ? stop + 1 : stop;
        ++line_;
        return true;
    }

  private:
    std::string_view file_;
    std::size_t position_ = 0;
    long line_ = 1;
};

/// Appends the hunk's new side where its old side matches exactly at the cursor.
bool applyHunk(const Hunk& hunk, FileCursor& cursor, Bytes& out) {
    long oldIndex = 0;
    for (const HunkLine& line : hunk.lines) {
        if (line.kind == '+')
            continue;
        ++oldIndex;
        std::string_view text;
        bool newline = false;
        if (!cursor.take(text, newline))
            return false;
        const bool expectNewline = !(oldIndex == hunk.oldCount && hunk.oldIncomplete);
        if (text != line.text || newline != expectNewline)
            return false;
    }
    // Shorter trailing context binds the hunk to the end of the file. (Shorter leading context
    // binds a hunk that names line 1 to the start, where it is matched here anyway.)
    if (hunk.suffixContext < hunk.prefixContext && !cursor.atEnd())
        return false;
    if (hunk.newIncomplete && !cursor.atEnd())
        return false;
    long newIndex = 0;
    for (const HunkLine& line : hunk.lines) {
        if (line.kind == '-')
            continue;
        ++newIndex;
        out.append(line.text);
        if (!(newIndex == hunk.newCount && hunk.newIncomplete))
            out.push_back('\n');
    }
    return true;
}

} // namespace

std::optional<Bytes> applyDiffInProcess(std::string_view file, std::string_view diff) {
    const auto hunks = parseDiff(diff);
    if (!hunks)
        return std::nullopt;
    Bytes out;
    out.reserve(file.size() + diff.size());
    FileCursor cursor(file);
    for (const Hunk& hunk : *hunks) {
        // Hunks out of order or overlapping are placed by GNU patch's search.
        if (hunk.first < cursor.line())
            return std::nullopt;
        const std::size_t from = cursor.position();
        std::string_view text;
        bool newline = false;
        while (cursor.line() < hunk.first) {
            if (!cursor.take(text, newline))
                return std::nullopt;
        }
        out.append(file.substr(from, cursor.position() - from));
        if (!applyHunk(hunk, cursor, out))
            return std::nullopt;
    }
    out.append(file.substr(cursor.position()));
    // An emptied file may be removed by GNU patch rather than written.
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace korvun
