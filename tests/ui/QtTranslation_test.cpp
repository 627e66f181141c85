#include "TestApplication.h"
#include "platform/Localization.h"
#include "ui/LocalizedResource.h"
#include "ui/MainController.h"
#include "ui/MainWindow.h"
#include "ui/QtTranslation.h"
#include "ui/TargetDialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

TEST(QtTranslation, LocaleNames) {
    EXPECT_EQ(qtLocaleName("fr_FR.UTF-8"), "fr_FR");
    EXPECT_EQ(qtLocaleName("de_DE@euro"), "de_DE");
    EXPECT_EQ(qtLocaleName(""), "C");
    EXPECT_EQ(qtLocaleName("POSIX"), "C");
    // English needs none; a language Qt has no texts for gets none.
    EXPECT_EQ(installQtTranslations("en_GB.UTF-8"), nullptr);
    EXPECT_EQ(installQtTranslations("C"), nullptr);
}

/// Sets the locale variables for the test's length.
class LocaleScope {
  public:
    explicit LocaleScope(const char* lang) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
            saved_.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
        qputenv("LANG", lang);
    }
    ~LocaleScope() {
        for (const auto& [name, value] : saved_)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

  private:
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

QString buttonText(const QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
    const auto* box = dialog->findChild<QDialogButtonBox*>();
    return box != nullptr && box->button(which) != nullptr ? box->button(which)->text() : QString();
}

// A French package that translates a few keys: those speak the package's words; every other
// dialog text is Qt's own French.
TEST(QtTranslation, AFrenchPackageIsFrenchThroughout) {
    test::application();
    LocaleScope french("fr_FR.UTF-8");
    QTemporaryDir resources;
    QDir(resources.path()).mkpath("French.lproj");
    QFile strings(resources.filePath("French.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"Select...\" = \"Choisir\\U2026\";\n"
                  "\"Cancel\" = \"Abandonner\";\n"
                  "\"Show Logs\" = \"Voir le journal\";\n");
    strings.close();
    QFile plist(resources.filePath("main.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                "<key>theApptoPatchName</key><string>Démo</string>"
                "<key>windowTitle</key><string>Mise à jour</string></dict></plist>");
    plist.close();
    platform::loadLocalization(resources.path().toStdString());
    const auto translator = installQtTranslations(userLocale());
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";

    MainController controller(resources.path().toStdString());
    controller.setUpWindowFromPackage();
    MainWindow& window = controller.window();
    EXPECT_EQ(window.openAction()->text(), QString::fromUtf8("Choisir\u2026"));
    EXPECT_EQ(window.seeLogButton()->text(), "Voir le journal");

    controller.openFile();
    auto* open = window.findChild<TargetDialog*>();
    ASSERT_NE(open, nullptr);
    const QLabel* lookIn = open->findChild<QLabel*>("lookInLabel");
    ASSERT_NE(lookIn, nullptr);
    const QComboBox* types = open->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(lookIn->text(), "Voir dans :");
    EXPECT_EQ(types->currentText(), "Tous les fichiers (*)");
    EXPECT_EQ(open->acceptButton()->text(), "&Choisir");
    EXPECT_EQ(buttonText(open, QDialogButtonBox::Cancel), "Abandonner");
    open->reject();

    controller.saveLogs();
    QFileDialog* save = nullptr;
    for (auto* dialog : window.findChildren<QFileDialog*>())
        if (qobject_cast<TargetDialog*>(dialog) == nullptr)
            save = dialog;
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(buttonText(save, QDialogButtonBox::Save), "&Enregistrer");
    EXPECT_EQ(buttonText(save, QDialogButtonBox::Cancel), "Abandonner");
    save->reject();

    // A question's buttons: the package's words where it has them, else Qt's French.
    QStringList buttons;
    QTimer::singleShot(0, [&buttons] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        box->buttons().first()->click();
    });
    // As the core asks: with the texts of the package's table.
    controller.ask({QuestionId::RepairPermissions, AlertKind::Informational, "Réparer ?", "",
                    platform::localized("OK"), platform::localized("Cancel"), "",
                    Answer::Alternate});
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Abandonner", "OK"}));
    QTimer::singleShot(0, [&buttons] {
        buttons.clear();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (const QAbstractButton* button : box->buttons())
                buttons << button->text();
            box->buttons().first()->click();
        }
    });
    platform::setLocalizationTable({});
    controller.ask({QuestionId::RepairPermissions, AlertKind::Informational, "Réparer ?", "",
                    "Change Permissions", "Cancel", "", Answer::Alternate});
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Annuler", "Change Permissions"}));
    platform::setLocalizationTable({});
}

} // namespace
} // namespace korvun::ui
