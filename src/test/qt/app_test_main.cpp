// Entry point of the application tests: the process's QApplication is the
// program's own application object, on the offscreen platform, with the
// interface settings and local sockets in a temporary directory of its own
// (a second instance started by a test inherits both).

#include <qt/qt_leak_suppressions.h>
#include <qt/resources.h>
#include <qt/valtrin.h>
#include <util/url.h>

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

// The wallet commands reached in-process decode wallet names in URIs.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {
std::string g_home;
// Also on the roads that end the process through exit() (a death test's
// child ends that way), not only when main returns.
void RemoveHome()
{
    std::error_code ec;
    if (!g_home.empty()) std::filesystem::remove_all(g_home, ec);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);

    g_home = (std::filesystem::temp_directory_path() / "test_qt_app_XXXXXX").string();
    if (!mkdtemp(g_home.data())) return EXIT_FAILURE;
    std::atexit(RemoveHome);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(g_home));
    qputenv("TMPDIR", QByteArray::fromStdString(g_home));
    // No session bus: notifications fall back to the tray, and no bus is
    // launched on the test's behalf.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");

    int rv;
    {
        ValtrinApplication app;
        app.setOrganizationName(QStringLiteral("QuorvalentonTest"));
        app.setApplicationName(QStringLiteral("Quorvalenton-Qt-apptest"));
        QrvInitResources();
        rv = RUN_ALL_TESTS();
    }
    return rv;
}
