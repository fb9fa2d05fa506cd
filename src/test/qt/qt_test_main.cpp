// Entry point of the graphical library's unit tests: one QApplication on the
// offscreen platform (no display needed), then every GoogleTest case on the
// application's thread. Widget tests drive the widgets with QTest's input
// functions and answer modal dialogs from timers.

#include <qt/qt_leak_suppressions.h>
#include <qt/resources.h>
#include <util/url.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

// The wallet commands that the console reaches decode wallet names in URIs.
UrlDecodeFn* const URL_DECODE = urlDecode;

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("QuorvalentonTest"));
    app.setApplicationName(QStringLiteral("Quorvalenton-Qt-unittest"));
    // Settings of this process only: CTest runs shards of one binary side by
    // side, and a setting one writes must not change what another reads.
    QTemporaryDir settings_dir;
    if (!settings_dir.isValid()) return 1;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    QrvInitResources();
    return RUN_ALL_TESTS();
}
