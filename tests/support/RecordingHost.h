#pragma once
// What the tool tests share: a front end that records alerts, a capture of the developer log,
// and small file helpers.
#include "host/RunHost.h"
#include "platform/DevLog.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace korvun::testing {

/// Records every alert and developer-log line, in the order they came.
class RecordingHost : public RunHost {
  public:
    struct Alert {
        AlertKind kind;
        std::string title, message, defaultButton, alternateButton, otherButton;
    };
    RecordingHost() {
        platform::setDevLogSink(
            [this](const std::string& line) { events.push_back("log:" + line); });
    }
    ~RecordingHost() override { platform::setDevLogSink(nullptr); }

    Answer ask(const Question& question) override {
        alerts.push_back({question.kind, question.title, question.message, question.defaultButton,
                          question.alternateButton, question.otherButton});
        events.push_back("alert:" + question.title + "|" + question.message);
        return Answer::Default;
    }
    void setStatusText(const std::string&) override {}
    void setStatusColour(StatusColour) override {}
    void setProgressHidden(bool) override {}
    void setProgressValue(double) override {}
    void appendRunLog(const std::string&, LogColour) override {}

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& event : events)
            if (event.rfind("log:", 0) == 0)
                lines.push_back(event.substr(4));
        return lines;
    }

    std::vector<Alert> alerts;
    std::vector<std::string> events;
};

inline void writeText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

/// Writes an executable shell script.
inline void writeScript(const std::string& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

} // namespace korvun::testing
