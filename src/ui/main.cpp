// korvun: the desktop application.
#include "Version.h"
#include "package/Package.h"
#include "platform/DevLog.h"
#include "platform/Localization.h"
#include "platform/ProcessProtection.h"
#include "ui/LocalizedResource.h"
#include "ui/MainController.h"
#include "ui/MainWindow.h"
#include "ui/QtTranslation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <QTranslator>
#include <QVersionNumber>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool qtRuntimeIsRecentEnough() {
    return QVersionNumber::fromString(QString::fromLatin1(qVersion())) >= QVersionNumber(6, 2);
}

void nameApplication() {
    QCoreApplication::setApplicationName("korvun");
    QCoreApplication::setApplicationVersion(KORVUN_VERSION);
}

struct Options {
    QCommandLineOption resources{
        "resources",
        "The patch package folder. Without it: Resources beside the program, else the "
        "installed package, ../share/korvun/Resources from the program's folder.",
        "DIR"};
};

void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription("Applies the patch package that comes with it.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.resources);
    parser.addPositionalArgument(
        "PATH", "The application, file or folder to patch: a run starts on it as on a drop.",
        "[PATH]");
}

/// Help and version need no window: they are answered before anything needs a display.
bool asksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        for (const char* flag : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], flag) == 0)
                return true;
    }
    return false;
}

/// Qt would abort without a word a user can act on.
bool hasDisplay(int argc, char** argv) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0')
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    return false;
}

int answerWithoutDisplay(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    parser.process(application); // prints the help or the version and exits
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace korvun;
    platform::setDevLogProgramName("korvun");
    platform::refuseInspectionBySameUser();
    if (asksForHelpOrVersion(argc, argv))
        return answerWithoutDisplay(argc, argv);
    if (!hasDisplay(argc, argv)) {
        std::fputs("korvun: there is no display to show the window on; korvun-cli applies a "
                   "patch without one\n",
                   stderr);
        return 1;
    }

    QApplication application(argc, argv);
    nameApplication();
    QApplication::setWindowIcon(QIcon(":/korvun.svg"));
    if (!qtRuntimeIsRecentEnough()) {
        platform::devLog(std::string("Qt runtime ") + qVersion() + " is older than 6.2");
        return 1;
    }

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    parser.process(application);

    const std::string resources =
        package::locateResources(parser.value(options.resources).toStdString());
    platform::loadLocalization(resources);
    const auto qtTranslations = ui::installQtTranslations(ui::userLocale());

    ui::MainController controller(resources);
    controller.setUpWindowFromPackage();
    controller.window().show();
    // As with a drop of several items, only the first is taken.
    const QString target = parser.positionalArguments().value(0);
    QTimer::singleShot(0, &controller, [&controller, target] {
        controller.showDescriptionIfAsked();
        if (!target.isEmpty())
            controller.takeTargetWhenReady(target);
    });
    return QApplication::exec();
}
