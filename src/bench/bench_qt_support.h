// What the benchmarks of the graphical library share.
#ifndef QRV_BENCH_BENCH_QT_SUPPORT_H_
#define QRV_BENCH_BENCH_QT_SUPPORT_H_

class QApplication;

namespace bench_qt {

//! The one application object of the process, on the offscreen platform,
//! made at the first call. Debug lines go nowhere and warnings to the error
//! output, as the program's own message handler does while the interface's
//! debug category is off.
QApplication& App();

} // namespace bench_qt

#endif // QRV_BENCH_BENCH_QT_SUPPORT_H_
