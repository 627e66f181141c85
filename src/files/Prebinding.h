#pragma once
// Runs the package's prebinding tool, RESOURCES/tools/redo_prebinding/redo_prebinding -i -u FILE,
// on a temporary copy and waits for it.
#include <string>

namespace korvun {

/// One run of the tool.
class Prebinding {
  public:
    explicit Prebinding(std::string resources) : resources_(std::move(resources)) {}
    /// Runs the tool on the file to its end (a tool that cannot be started ends with both flags).
    void unprebindFile(const std::string& path);
    void startTask(const std::string& path);
    bool isFinished() const { return finished_; }
    bool hasError() const { return error_; }

  private:
    std::string resources_;
    bool finished_ = false;
    bool error_ = false;
};

class PrebindingManager {
  public:
    explicit PrebindingManager(std::string resources) : resources_(std::move(resources)) {}
    /// Rewrites the file in place into its unprebound form; returns when the tool has ended.
    void unprebindFile(const std::string& path) const;

  private:
    std::string resources_;
};

} // namespace korvun
