#pragma once
// korvun-cli --json: the events of a command as JSON Lines on standard output, one object a
// line, each with "event" and a stable, non-localized "code"; texts are those the run writes,
// localized. docs/json.md gives every event and its members.
#include "cli/JsonLines.h"
#include "host/RunHost.h"
#include "run/PatchSession.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace korvun::cli {

class JsonEvents {
  public:
    explicit JsonEvents(std::ostream& out);

    /// Writes one event and flushes it, so that a reader sees each as it happens.
    void emit(const JsonObject& event);

    // What a run tells its front end, turned into events.
    void note(const RunNote& note);
    void logLine(const std::string& line, LogColour colour);
    /// A question, the answer taken (and its button's text) and why: "terminal" (the user
    /// chose), "flag" (option answered it) or "declined" (nobody could answer: the answer
    /// that goes no further).
    void question(const Question& question, Answer answer, const std::string& answerText,
                  const std::string& why, const std::string& option);
    /// A progress event when the whole percentage changes.
    void progress(int percent);

    /// The item the last patch produced (empty before one ended) and the files it skipped.
    const std::string& producedItem() const { return produced_; }
    int skipped() const { return skipped_; }

  private:
    void flushExamined();

    std::ostream& out_;
    std::optional<RunNote> examined_; ///< an examined file waiting for its line
    std::optional<RunNote> entry_;    ///< the entry under way
    std::vector<std::string> entryLines_;
    std::string produced_;
    int skipped_ = 0;
    int percent_ = -1;
};

/// The code of a run's outcome: "success", "skipped-files", "no-patch-applies"...
const char* outcomeCode(RunOutcome outcome);
/// "none", "black" or "red".
const char* colourName(LogColour colour);

} // namespace korvun::cli
