// The korvun program itself, started as a user or a desktop entry would start it.
#include "TestApplication.h"
#include "Version.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "support/PackageBuilder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvun::ui {
namespace {

/// The environment of a session with no display at all.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return environment;
}

struct Answer {
    int exitCode = -1;
    QString output;
};

Answer runWithoutDisplay(const QStringList& arguments) {
    QProcess korvun;
    korvun.setProcessEnvironment(withoutDisplay());
    korvun.start(KORVUN_DESKTOP_PROGRAM, arguments);
    if (!korvun.waitForFinished(30000) || korvun.exitStatus() != QProcess::NormalExit)
        return {};
    return {korvun.exitCode(), QString::fromUtf8(korvun.readAllStandardOutput())};
}

TEST(CommandLine, VersionAndHelpNeedNoDisplay) {
    test::application();
    const Answer version = runWithoutDisplay({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, QString("korvun ") + KORVUN_VERSION + "\n");

    const Answer help = runWithoutDisplay({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"--resources <DIR>", "Resources beside the program",
                             "../share/korvun/Resources", "[PATH]"})
        EXPECT_TRUE(help.output.simplified().contains(part)) << part << "\n"
                                                             << help.output.toStdString();

    // A window without a display: a plain failure, not Qt's abort.
    EXPECT_EQ(runWithoutDisplay({"/nowhere/Demo.app"}).exitCode, 1);
}

// A folder opened with Korvun from the file manager: the run starts on it at once.
TEST(CommandLine, APathStartsARunOnIt) {
    test::application();
    QTemporaryDir scratch;
    const std::string resources = scratch.filePath("Resources").toStdString();
    const std::string app = scratch.filePath("Demo.app").toStdString();
    ASSERT_TRUE(testsupport::writeFileWithFork(app + "/Contents/version", "v1\n"));
    testsupport::PackageBuilder package(resources);
    package.mainDescription()["theApptoPatchName"] = testsupport::plistString("Demo");
    auto& patch = package.patch(1).fingerprint("Contents/version", md5Hex("v1\n"));
    patch.nameOfApp("Demo.app");
    patch.addFile(testsupport::stringDictionary({{"type", "DataForkCmp"},
                                                 {"originalPath", "/Contents/version"},
                                                 {"newPath", "/Contents/version"},
                                                 {"SHA1", testsupport::sha1Text("v1\n")}}));
    patch.dataDiff("/Contents/version", "v1\n", "v2\n");
    ASSERT_TRUE(package.write());

    QProcess korvun;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    korvun.setProcessEnvironment(environment);
    korvun.start(KORVUN_DESKTOP_PROGRAM,
                 {"--resources", QString::fromStdString(resources), QString::fromStdString(app)});
    ASSERT_TRUE(korvun.waitForStarted());
    const bool patched = test::processEventsUntil(
        [&] { return platform::readFile(app + "/Contents/version") == "v2\n"; }, 20000);
    korvun.kill();
    korvun.waitForFinished();
    EXPECT_TRUE(patched);
}

} // namespace
} // namespace korvun::ui
