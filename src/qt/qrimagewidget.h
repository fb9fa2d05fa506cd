#ifndef QRV_QT_QRIMAGEWIDGET_H
#define QRV_QT_QRIMAGEWIDGET_H

#include <qt/guiconstants.h>

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QStringList>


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

    //! How a caption is painted under the code.
    struct Caption {
        QFont font;
        QStringList lines;
    };
    //! The caption's font shrinks from 14 points until the text fits the
    //! image's width on one line, but never below `readable_point_size`; a
    //! text too long for that (a stealth address) is broken into lines of
    //! that size instead, so that it stays readable and whole.
    static Caption LayoutCaption(const QString& text, qreal readable_point_size);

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
