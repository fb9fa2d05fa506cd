// The leak checker's suppressions for programs that run Qt: its platform
// plug-ins, fonts, screens and the desktop bus keep process-lifetime caches
// that the leak checker of a sanitizer build would report at exit; they are
// not the program's allocations.
//
// Include from exactly one source file of a program (it defines the hook the
// sanitizer runtime looks up).
#ifndef QRV_QT_QT_LEAK_SUPPRESSIONS_H
#define QRV_QT_QT_LEAK_SUPPRESSIONS_H

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Core.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libQt5Network.so\n"
           "leak:libQt5DBus.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libqxcb.so\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

#endif // QRV_QT_QT_LEAK_SUPPRESSIONS_H
