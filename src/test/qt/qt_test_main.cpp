// Entry point of the graphical library's unit tests: one QApplication on the
// offscreen platform (no display needed), then every GoogleTest case on the
// application's thread. Widget tests drive the widgets with QTest's input
// functions and answer modal dialogs from timers.

#include <qt/resources.h>
#include <util/url.h>

#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

// The wallet commands that the console reaches decode wallet names in URIs.
UrlDecodeFn* const URL_DECODE = urlDecode;

// Qt's font and platform plug-ins keep process-lifetime caches that the leak
// checker reports at exit; they are not the project's allocations.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Core.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("QuorvalentonTest"));
    app.setApplicationName(QStringLiteral("Quorvalenton-Qt-unittest"));
    QrvInitResources();
    return RUN_ALL_TESTS();
}
