// What the benchmarks of the graphical library share: the application
// object and the leak checker's suppressions for Qt's process-lifetime caches.
#include <bench/bench_qt_support.h>

#include <qt/qt_leak_suppressions.h>

#include <QApplication>
#include <QtGlobal>

#include <cstdio>

namespace bench_qt {
namespace {

void DropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

} // namespace

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_quorvalenton";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = [] {
        qInstallMessageHandler(DropDebugLines);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace bench_qt
