#pragma once
// The one QApplication of the interface tests, made on first use (offscreen unless told).
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <functional>

// Fontconfig keeps caches it never frees; the sanitizer build would count them as ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace korvun::ui::test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "tests_ui";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals go first at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

/// Runs the event loop until the condition holds or the time is up; the condition's value.
inline bool processEventsUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace korvun::ui::test
