// The informations sheet says who signed the package, or that nobody did, or, in red, why it
// cannot be trusted.
#include "TestApplication.h"
#include "platform/FileSystem.h"
#include "platform/Localization.h"
#include "signing/PackageSignature.h"
#include "ui/InfoSheet.h"
#include "ui/MainController.h"
#include "ui/UiText.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

TEST(InfoSheetSignature, ShowsTheSignerOrWhyThePackageCannotBeTrusted) {
    test::application();
    platform::setLocalizationTable({});
    const auto key = signing::SigningKey::generate();
    ASSERT_TRUE(key);
    struct Row {
        const char* name;
        bool sign;
        bool alter;
        std::string text;
        bool red;
    };
    const Row rows[] = {
        {"unsigned", false, false, "Signature: not signed", false},
        {"signed", true, false, "Signature: Signed by " + signing::describe(key->publicKey()),
         false},
        {"altered", true, true,
         "Signature: The patch package cannot be trusted: main.plist was changed", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir resources;
        const std::string folder = resources.path().toStdString();
        ASSERT_TRUE(platform::writeFile(folder + "/main.plist",
                                        "<plist><dict><key>windowTitle</key><string>Demo</string>"
                                        "</dict></plist>",
                                        false));
        if (row.sign) {
            ASSERT_TRUE(signing::signPackage(folder, *key).ok);
        }
        if (row.alter) {
            ASSERT_TRUE(
                platform::writeFile(folder + "/main.plist", "<plist><dict/></plist>", false));
        }
        MainController controller(folder);
        controller.seeInfos();
        const QLabel* label = controller.informationsWindow()->signatureLabel();
        EXPECT_EQ(label->text().toStdString(), row.text);
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == failureRed(), row.red);
        controller.closeInfos();
    }
}

} // namespace
} // namespace korvun::ui
