#pragma once
// Qt's own texts (the file dialogs' labels, standard buttons) in the user's language, taken
// from the same locale variables as the package's own texts so that both speak one language.
#include <QString>

#include <memory>
#include <string>

class QTranslator;

namespace korvun::ui {

/// The Qt locale name ("fr_FR") of a locale such as "fr_FR.UTF-8@euro"; "C" for none.
QString qtLocaleName(const std::string& locale);

/// Loads Qt's translations (qtbase) for the locale from Qt's translations folder and installs
/// them in the application; nullptr when there are none for it (English needs none). Removing
/// the translator from the application undoes it.
std::unique_ptr<QTranslator> installQtTranslations(const std::string& locale);

} // namespace korvun::ui
