// korvun: the desktop application.
#include "Version.h"
#include "package/Package.h"
#include "platform/DevLog.h"
#include "platform/Localization.h"
#include "ui/MainController.h"
#include "ui/MainWindow.h"
#include "ui/UiText.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>
#include <QVersionNumber>

namespace {

constexpr int kExitPackageUnreadable = 3;

bool qtRuntimeIsRecentEnough() {
    return QVersionNumber::fromString(QString::fromLatin1(qVersion())) >= QVersionNumber(6, 2);
}

} // namespace

int main(int argc, char** argv) {
    using namespace korvun;
    platform::setDevLogProgramName("korvun");
    QApplication application(argc, argv);
    QApplication::setApplicationName("korvun");
    QApplication::setApplicationVersion(KORVUN_VERSION);
    if (!qtRuntimeIsRecentEnough()) {
        platform::devLog(std::string("Qt runtime ") + qVersion() + " is older than 6.2");
        return 1;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription("Applies the patch package that comes with it.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption resourcesOption(
        "resources", "The patch package folder (default: Resources beside the program).", "DIR");
    parser.addOption(resourcesOption);
    parser.process(application);

    const std::string resources =
        package::locateResources(parser.value(resourcesOption).toStdString());
    platform::loadLocalization(resources);

    if (!package::Package(resources).readMain()) {
        const QString mainPlist = ui::fromUtf8(package::Package(resources).mainPlistPath());
        platform::devLog("The patch package cannot be read: " + mainPlist.toStdString());
        QMessageBox box(QMessageBox::Critical, "Korvun",
                        ui::localizedText("The patch package cannot be read."), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(ui::localizedText("Its description is missing or damaged:") + "\n" +
                               mainPlist);
        box.exec();
        return kExitPackageUnreadable;
    }

    ui::MainController controller(resources);
    controller.awakeFromNib();
    controller.window().show();
    QTimer::singleShot(0, &controller, &ui::MainController::applicationDidFinishLaunching);
    return QApplication::exec();
}
