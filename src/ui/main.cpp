// korvun: the desktop application.
#include "Version.h"
#include "package/Package.h"
#include "platform/DevLog.h"
#include "platform/Localization.h"
#include "ui/MainController.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QVersionNumber>

namespace {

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

    ui::MainController controller(resources);
    controller.setUpWindowFromPackage();
    controller.window().show();
    QTimer::singleShot(0, &controller, &ui::MainController::showDescriptionIfAsked);
    return QApplication::exec();
}
