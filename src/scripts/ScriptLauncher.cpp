// Placeholder until scripts run: nothing is launched.
#include "scripts/ScriptLauncher.h"

namespace korvun {

void ScriptLauncher::scriptLauncher(const std::string&, int, bool) {}

}  // namespace korvun
