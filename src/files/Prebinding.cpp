#include "files/Prebinding.h"

#include "platform/DevLog.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace korvun {

void Prebinding::unprebindFile(const std::string& path) {
    startTask(path);
}

void Prebinding::startTask(const std::string& path) {
    platform::ProcessSpec spec;
    spec.program =
        platform::appendingPathComponent(resources_, "tools/redo_prebinding/redo_prebinding");
    spec.args = {"-i", "-u", path};
    spec.mergeErrorIntoOutput = true;
    spec.discardOutput = true;

    finished_ = true;
    // Without a resources folder the path would be looked up from the working directory.
    if (spec.program.empty() || spec.program[0] != '/') {
        platform::devLog("Error: no resources folder for the prebinding tool");
        error_ = true;
        return;
    }
    platform::ProcessResult result = platform::runProcess(spec);
    if (!result.started) {
        platform::devLog("Error: could not start " + spec.program + ": " + result.error);
        error_ = true;
        return;
    }
    if (result.signal != 0 || result.exitStatus != 0) {
        int code = result.signal != 0 ? result.signal : result.exitStatus;
        platform::devLog("Error: Task exited with code " + std::to_string(code));
        error_ = true;
    }
}

void PrebindingManager::unprebindFile(const std::string& path) const {
    // A fresh task per call: one Prebinding serves one run of the tool.
    Prebinding task(resources_);
    task.unprebindFile(path);
}

} // namespace korvun
