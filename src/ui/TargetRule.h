#pragma once
// Which items the window takes as a target, whether they come from a drop, the open dialog or
// the command line: a file, or a folder that holds a Contents folder (an application or
// another bundle); any folder only where folders are accepted.
#include <QString>

namespace korvun::ui {

enum class TargetVerdict { Accepted, PlainFolder, Missing };

/// A folder that holds a Contents folder: an application or another bundle, chosen as one item.
bool isBundleFolder(const QString& path);
TargetVerdict judgeTarget(const QString& path, bool acceptFolder);
/// What the status line says of a refused item; empty for an accepted one.
QString refusalText(TargetVerdict verdict, const QString& path);

} // namespace korvun::ui
