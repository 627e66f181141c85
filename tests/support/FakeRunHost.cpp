#include "support/FakeRunHost.h"

namespace korvun::testsupport {

void FakeRunHost::answer(QuestionId question, Answer value) {
    std::lock_guard lock(mutex_);
    answersByQuestion_[question].push_back(value);
}

void FakeRunHost::answerNext(Answer value) {
    std::lock_guard lock(mutex_);
    answers_.push_back(value);
}

Answer FakeRunHost::ask(const Question& question) {
    Answer value = unscripted_;
    {
        std::lock_guard lock(mutex_);
        auto scripted = answersByQuestion_.find(question.id);
        if (scripted != answersByQuestion_.end() && !scripted->second.empty()) {
            value = scripted->second.front();
            scripted->second.pop_front();
        } else if (!answers_.empty()) {
            value = answers_.front();
            answers_.pop_front();
        }
        alerts.push_back({question, value});
    }
    const char* answerName = value == Answer::Default     ? "default"
                             : value == Answer::Alternate ? "alternate"
                                                          : "other";
    record("alert: " + question.title + " -> " + answerName);
    return value;
}

void FakeRunHost::setStatusText(const std::string& text) {
    statusText = text;
    record("status: " + text);
}

void FakeRunHost::setStatusColour(StatusColour colour) {
    statusColour = colour;
    statusColourSet = true;
    record(colour == StatusColour::Green   ? "colour: green"
           : colour == StatusColour::Black ? "colour: black"
                                           : "colour: red");
}

void FakeRunHost::setProgressHidden(bool hidden) {
    progressHidden = hidden;
    record(hidden ? "progress: hidden" : "progress: shown");
}

void FakeRunHost::setProgressValue(double value) {
    progressValue = value;
    progressValues.push_back(value);
    record("progress: " + std::to_string(value));
}

void FakeRunHost::setLogsButtonHidden(bool hidden) {
    logsButtonHidden = hidden;
    record(hidden ? "logs button: hidden" : "logs button: shown");
}

void FakeRunHost::setDropSymbol(DropSymbol symbol) {
    dropSymbol = symbol;
    record(symbol == DropSymbol::Success ? "symbol: success" : "symbol: blank");
}

void FakeRunHost::clearRunLog() {
    runLog.clear();
    ++clearRunLogCount;
    record("log: cleared");
}

void FakeRunHost::appendRunLog(const std::string& line, LogColour colour) {
    runLog.push_back({line, colour});
    record("log: " + line);
}

void FakeRunHost::showLogs() {
    ++showLogsCount;
    record("show logs");
}

std::string FakeRunHost::runLogText() const {
    std::string text;
    for (const auto& line : runLog)
        text += line.text;
    return text;
}

std::vector<std::string> FakeRunHost::alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : alerts)
        titles.push_back(alert.title);
    return titles;
}

void FakeRunHost::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
}

} // namespace korvun::testsupport
