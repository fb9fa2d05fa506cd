#ifndef QRV_QT_QRIMAGEWIDGET_H
#define QRV_QT_QRIMAGEWIDGET_H

#include <qt/guiconstants.h>

#include <QImage>
#include <QLabel>


QT_BEGIN_NAMESPACE
class QMenu;
QT_END_NAMESPACE

/** A label showing a text as a QR code with a caption; the image can be
 * saved, copied or dragged. */
class QRImageWidget : public QLabel
{
    Q_OBJECT

public:
    explicit QRImageWidget(QWidget* parent = nullptr);
    ~QRImageWidget();
    //! True when an image is shown.
    bool setQR(const QString& data, const QString& text = QString());
    //! The shown image, or a null image.
    QImage exportImage();

public Q_SLOTS:
    void saveImage();
    void copyImage();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* contextMenu;
};

#endif // QRV_QT_QRIMAGEWIDGET_H
