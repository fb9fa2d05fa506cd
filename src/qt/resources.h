#ifndef QRV_QT_RESOURCES_H
#define QRV_QT_RESOURCES_H

/**
 * Registers the compiled-in resources (icons, animations) of the graphical
 * library. The library is static, so its resource data is linked only when
 * something refers to it: call this once before the first QIcon or QPixmap
 * is loaded from a ":/" path (the program's entry and test mains do).
 */
void QrvInitResources();

#endif // QRV_QT_RESOURCES_H
