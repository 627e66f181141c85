#include "cli/JsonEvents.h"

#include <ostream>

namespace korvun::cli {
namespace {

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

const char* examinedCode(RunNote::Examined result) {
    switch (result) {
    case RunNote::Examined::AsExpected:
        return "as-expected";
    case RunNote::Examined::Differs:
        return "differs";
    case RunNote::Examined::NotChecked:
        break;
    }
    return "not-checked";
}

const char* answerCode(Answer answer) {
    switch (answer) {
    case Answer::Default:
        return "default";
    case Answer::Alternate:
        return "alternate";
    case Answer::Other:
        break;
    }
    return "other";
}

} // namespace

JsonEvents::JsonEvents(std::ostream& out) : out_(out) {}

void JsonEvents::emit(const JsonObject& event) {
    out_ << event.line() << std::flush;
}

void JsonEvents::flushExamined() {
    if (!examined_)
        return;
    emit(JsonObject("examined", examinedCode(examined_->result))
             .add("patch", examined_->patch)
             .add("path", examined_->path)
             .add("text", ""));
    examined_.reset();
}

void JsonEvents::note(const RunNote& note) {
    flushExamined();
    switch (note.kind) {
    case RunNote::Kind::PatchStarted:
        emit(
            JsonObject("patch", "patch-started").add("patch", note.patch).add("target", note.path));
        break;
    case RunNote::Kind::PatchEnded:
        produced_ = note.path;
        skipped_ = note.skipped;
        emit(JsonObject("patch", "patch-ended")
                 .add("patch", note.patch)
                 .add("produced", note.path)
                 .add("skipped", note.skipped));
        break;
    case RunNote::Kind::FileExamined:
        examined_ = note;
        break;
    case RunNote::Kind::EntryStarted:
        entry_ = note;
        entryLines_.clear();
        break;
    case RunNote::Kind::EntryEnded:
        if (entry_)
            emit(JsonObject("entry", note.failed ? "skipped" : "done")
                     .add("patch", entry_->patch)
                     .add("entry", entry_->entry)
                     .add("type", entry_->type)
                     .add("originalPath", entry_->originalPath)
                     .add("newPath", entry_->newPath)
                     .add("lines", entryLines_));
        entry_.reset();
        entryLines_.clear();
        break;
    }
}

void JsonEvents::logLine(const std::string& line, LogColour colour) {
    if (examined_) {
        emit(JsonObject("examined", examinedCode(examined_->result))
                 .add("patch", examined_->patch)
                 .add("path", examined_->path)
                 .add("text", withoutLineEnd(line)));
        examined_.reset();
        return;
    }
    if (entry_) {
        entryLines_.push_back(withoutLineEnd(line));
        return;
    }
    emit(JsonObject("log", "log")
             .add("text", withoutLineEnd(line))
             .add("colour", colourName(colour)));
}

void JsonEvents::question(const Question& question, Answer answer, const std::string& answerText,
                          const std::string& why, const std::string& option) {
    flushExamined();
    std::vector<std::string> buttons;
    for (Answer each : {Answer::Default, Answer::Alternate, Answer::Other})
        if (!question.buttonText(each).empty())
            buttons.push_back(question.buttonText(each));
    emit(JsonObject("question", questionCode(question.id))
             .add("kind", question.kind == AlertKind::Critical ? "critical" : "informational")
             .add("title", question.title)
             .add("message", question.message)
             .add("buttons", buttons)
             .add("answer", answerCode(answer))
             .add("answerText", answerText)
             .add("why", why)
             .add("option", option));
}

void JsonEvents::progress(int percent) {
    if (percent == percent_)
        return;
    percent_ = percent;
    flushExamined();
    emit(JsonObject("progress", "progress").add("value", percent));
}

const char* outcomeCode(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::NotRun:
        return "not-run";
    case RunOutcome::Success:
        return "success";
    case RunOutcome::SkippedFiles:
        return "skipped-files";
    case RunOutcome::NothingPatched:
        return "nothing-patched";
    case RunOutcome::NoPatchApplies:
        return "no-patch-applies";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::LogsShown:
        return "logs-shown";
    case RunOutcome::PermissionsRefused:
        return "permissions-refused";
    case RunOutcome::JournalPending:
        return "journal-pending";
    case RunOutcome::PackageUntrusted:
        return "package-untrusted";
    case RunOutcome::StoppedByDisk:
        return "stopped-by-disk";
    case RunOutcome::PackageUnreadable:
        break;
    }
    return "package-unreadable";
}

const char* colourName(LogColour colour) {
    switch (colour) {
    case LogColour::Black:
        return "black";
    case LogColour::Red:
        return "red";
    case LogColour::None:
        break;
    }
    return "none";
}

} // namespace korvun::cli
