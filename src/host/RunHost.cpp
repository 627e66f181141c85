#include "host/RunHost.h"

namespace korvun {
namespace {

class NoWindow final : public WindowControls {
  public:
    void setLogsButtonHidden(bool) override {}
    void setDropSymbol(DropSymbol) override {}
    void clearRunLog() override {}
    void showLogs() override {}
};

} // namespace

const char* questionCode(QuestionId id) {
    switch (id) {
    case QuestionId::RepairPermissions:
        return "repair-permissions";
    case QuestionId::RepairFailed:
        return "repair-failed";
    case QuestionId::ReplaceExistingItem:
        return "replace-existing-item";
    case QuestionId::FilesDiffer:
        return "files-differ";
    case QuestionId::TargetRefused:
        return "target-refused";
    case QuestionId::PayloadUnreadable:
        return "payload-unreadable";
    case QuestionId::RollBackEarlierRun:
        return "roll-back-earlier-run";
    }
    return "unknown";
}

WindowControls& windowOf(RunHost& host) {
    static NoWindow noWindow;
    WindowControls* window = host.windowControls();
    return window != nullptr ? *window : noWindow;
}

} // namespace korvun
