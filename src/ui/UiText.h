#pragma once
// Texts and colours the desktop application shows.
#include "host/RunHost.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

namespace korvun::ui {

/// The localized text of an English key, for the interface.
inline QString localizedText(const std::string& key) {
    return QString::fromStdString(platform::localized(key));
}

inline QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

/// The package's own translation of the key; nullopt when its table has none.
inline std::optional<QString> packageTranslation(const std::string& key) {
    const std::string text = platform::localized(key);
    if (text == key)
        return std::nullopt;
    return QString::fromStdString(text);
}

/// A dialog's standard button keeps Qt's translation unless the package translates its key.
inline void labelFromPackage(QAbstractButton* button, const std::string& key) {
    if (button == nullptr)
        return;
    if (const auto text = packageTranslation(key))
        button->setText(*text);
}

/// The calibrated green of a successful run and of the success symbol.
inline QColor successGreen() {
    return QColor::fromRgbF(0.28f, 0.56f, 0.40f, 1.0f);
}
/// The red of failures, in the status line and the run log.
inline QColor failureRed() {
    return QColor::fromRgbF(1.0f, 0.0f, 0.0f, 1.0f);
}
/// The status line's colour for a colour the run asks for.
inline QColor statusColour(StatusColour colour) {
    switch (colour) {
    case StatusColour::Green:
        return successGreen();
    case StatusColour::Black:
        return Qt::black;
    case StatusColour::Red:
        break;
    }
    return failureRed();
}

} // namespace korvun::ui
