#include "ui/TargetRule.h"

#include "ui/UiText.h"

#include <QFileInfo>

namespace korvun::ui {

bool isBundleFolder(const QString& path) {
    // The trailing slash makes a file named Contents no bundle.
    return QFileInfo(path).isDir() && QFileInfo::exists(path + "/Contents/");
}

TargetVerdict judgeTarget(const QString& path, bool acceptFolder) {
    const QFileInfo info(path);
    if (!info.exists())
        return TargetVerdict::Missing;
    if (info.isDir() && !acceptFolder && !isBundleFolder(path))
        return TargetVerdict::PlainFolder;
    return TargetVerdict::Accepted;
}

QString refusalText(TargetVerdict verdict, const QString& path) {
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    switch (verdict) {
    case TargetVerdict::PlainFolder:
        return localizedText("%1 is a plain folder: only an application or a file can be patched")
            .replace("%1", name);
    case TargetVerdict::Missing:
        return localizedText("%1 cannot be found").replace("%1", name);
    case TargetVerdict::Accepted:
        break;
    }
    return {};
}

} // namespace korvun::ui
