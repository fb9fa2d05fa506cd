// What the benchmarks of the graphical library share: the leak checker's
// suppressions for Qt's process-lifetime caches.
#include <qt/qt_leak_suppressions.h>
