#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace korvun::ui {

QString qtLocaleName(const std::string& locale) {
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "POSIX")
        return "C";
    return QString::fromStdString(name);
}

std::unique_ptr<QTranslator> installQtTranslations(const std::string& locale) {
    const QLocale language(qtLocaleName(locale));
    if (language.language() == QLocale::C || language.language() == QLocale::English)
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(language, "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

} // namespace korvun::ui
