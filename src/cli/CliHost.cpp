#include "cli/CliHost.h"

#include "cli/JsonEvents.h"
#include "platform/Localization.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <istream>
#include <ostream>

namespace korvun::cli {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kReset = "\033[0m";
constexpr const char* kEraseLine = "\r\033[K";
constexpr int kBarWidth = 40;

/// A flag that answers one question, and the answer it gives.
struct FlagAnswer {
    bool AlertAnswers::*flag;
    const char* option;
    QuestionId question;
    Answer answer;
};
constexpr FlagAnswer kFlagAnswers[] = {
    {&AlertAnswers::continueSkipping, "--continue", QuestionId::FilesDiffer, Answer::Alternate},
    {&AlertAnswers::overwrite, "--overwrite", QuestionId::ReplaceExistingItem, Answer::Alternate},
    {&AlertAnswers::repair, "--repair", QuestionId::RepairPermissions, Answer::Default},
};

std::string withLineEnd(std::string text) {
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

} // namespace

CliHost::CliHost(std::istream& in, std::ostream& out, std::ostream& err, Terminals terminals,
                 AlertAnswers answers, JsonEvents* events)
    : in_(in), out_(out), err_(err), terminals_(terminals), answers_(answers), events_(events),
      human_(events ? err : out) {}

CliHost::~CliHost() {
    endProgress();
}

Answer CliHost::ask(const Question& question) {
    std::vector<Button> buttons;
    for (Answer answer : {Answer::Default, Answer::Alternate, Answer::Other})
        if (!question.buttonText(answer).empty())
            buttons.push_back({question.buttonText(answer), answer});
    if (buttons.empty())
        buttons.push_back({platform::localized("OK"), Answer::Default});

    eraseProgress();
    Answer answer = terminals_.interactive() ? askOnTerminal(question, buttons)
                                             : answerUnattended(question, buttons);
    drawProgress();
    if (events_) {
        auto chosen = std::find_if(buttons.begin(), buttons.end(),
                                   [&](const Button& button) { return button.answer == answer; });
        events_->question(question, answer, chosen != buttons.end() ? chosen->text : "",
                          answeredBy_.why, answeredBy_.option);
    }
    return answer;
}

Answer CliHost::askOnTerminal(const Question& question, const std::vector<Button>& buttons) {
    err_ << '\n' << question.title << '\n';
    if (question.message != question.title)
        err_ << question.message << '\n';
    for (std::size_t i = 0; i < buttons.size(); ++i)
        err_ << "  " << i + 1 << ") " << buttons[i].text << '\n';
    for (;;) {
        err_ << "Choose 1-" << buttons.size() << " [1]: " << std::flush;
        std::string line;
        if (!std::getline(in_, line)) {
            err_ << '\n';
            return answerUnattended(question, buttons);
        }
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        answeredBy_ = {"terminal", ""};
        if (line.empty())
            return buttons.front().answer;
        if (line.size() <= 2 && std::all_of(line.begin(), line.end(),
                                            [](unsigned char c) { return std::isdigit(c); })) {
            std::size_t choice = std::stoul(line);
            if (choice >= 1 && choice <= buttons.size())
                return buttons[choice - 1].answer;
        }
    }
}

Answer CliHost::answerUnattended(const Question& question, const std::vector<Button>& buttons) {
    auto find = [&](Answer answer) {
        return std::find_if(buttons.begin(), buttons.end(),
                            [&](const Button& button) { return button.answer == answer; });
    };
    auto chosen = buttons.end();
    answeredBy_ = {"declined", ""};
    for (const FlagAnswer& flagAnswer : kFlagAnswers)
        if (flagAnswer.question == question.id && answers_.*flagAnswer.flag) {
            chosen = find(flagAnswer.answer);
            if (chosen != buttons.end())
                answeredBy_ = {"flag", flagAnswer.option};
        }
    if (chosen == buttons.end())
        chosen = find(question.decline);
    if (chosen == buttons.end())
        chosen = buttons.begin();

    err_ << "korvun-cli: alert: " << question.title << '\n';
    if (question.message != question.title)
        err_ << "korvun-cli: " << question.message << '\n';
    err_ << "korvun-cli: answer: " << chosen->text;
    for (const FlagAnswer& flagAnswer : kFlagAnswers) {
        if (flagAnswer.question != question.id)
            continue;
        auto other = find(flagAnswer.answer);
        if (other != buttons.end() && other != chosen)
            err_ << " (" << flagAnswer.option << " answers \"" << other->text << "\")";
    }
    err_ << std::endl;
    return chosen->answer;
}

void CliHost::setStatusText(const std::string& text) {
    statusText_ = text;
}

void CliHost::setStatusColour(StatusColour colour) {
    statusColour_ = colour;
}

void CliHost::setProgressHidden(bool hidden) {
    progressShown_ = !hidden;
    if (hidden)
        eraseProgress();
    else
        drawProgress();
}

void CliHost::setProgressValue(double value) {
    int percent = std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0, 100.0)) : 0;
    if (percent == progressPercent_ && progressDrawn_)
        return;
    progressPercent_ = percent;
    if (events_)
        events_->progress(percent);
    drawProgress();
}

void CliHost::appendRunLog(const std::string& line, LogColour colour) {
    if (events_)
        events_->logLine(line, colour);
    std::string text = withLineEnd(line);
    if (terminals_.colour && colour == LogColour::Red)
        text = kRed + text.substr(0, text.size() - 1) + kReset + "\n";
    writeOut(text);
}

void CliHost::note(const RunNote& note) {
    if (events_)
        events_->note(note);
}

// The lines are on standard output already, as they were appended.
void CliHost::printStatusLine(const std::string& text, std::optional<StatusColour> colour) {
    std::string line = text;
    if (terminals_.colour && colour && *colour != StatusColour::Black)
        line = (*colour == StatusColour::Green ? kGreen : kRed) + line + kReset;
    writeOut(line + "\n");
}

void CliHost::endProgress() {
    eraseProgress();
    progressShown_ = false;
}

void CliHost::writeOut(const std::string& text) {
    bool redraw = progressDrawn_;
    eraseProgress();
    human_ << text << std::flush;
    if (redraw)
        drawProgress();
}

void CliHost::drawProgress() {
    if (!terminals_.error || !progressShown_)
        return;
    int filled = progressPercent_ * kBarWidth / 100;
    err_ << kEraseLine << '[' << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
         << "] " << progressPercent_ << '%' << std::flush;
    progressDrawn_ = true;
}

void CliHost::eraseProgress() {
    if (!progressDrawn_)
        return;
    err_ << kEraseLine << std::flush;
    progressDrawn_ = false;
}

} // namespace korvun::cli
