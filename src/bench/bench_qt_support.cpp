// What the benchmarks of the graphical library share: Qt's font and platform
// plug-ins keep process-lifetime caches that the leak checker of sanitizer
// builds reports at exit; they are not the project's allocations.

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
