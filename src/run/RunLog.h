#pragma once
// The run log: the lines that the examination, the execution and the fork patchers append,
// each with its colour. The front end mirrors it through RunHost; this copy is what is saved.
#include "host/RunHost.h"

#include <string>
#include <vector>

namespace korvun {

struct RunLogLine {
    std::string text; ///< with its own line end
    LogColour colour = LogColour::None;
};

class RunLog {
  public:
    void clear() { lines_.clear(); }
    void append(std::string text, LogColour colour) { lines_.push_back({std::move(text), colour}); }
    const std::vector<RunLogLine>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    /// The whole log as plain text.
    std::string plainText() const;
    /// The whole log as an RTF document with its colours.
    std::string toRtf() const;

  private:
    std::vector<RunLogLine> lines_;
};

} // namespace korvun
