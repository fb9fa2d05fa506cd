/*
 * Shows a text as a QR code with an optional caption beneath it and lets the user drag, save or
 * copy the picture. setQR encodes the data, draws it module by module, scales it up and adds the
 * lines laid out by LayoutCaption. The label's pixmap is the only store of the result: exportImage
 * reads it back, and the mouse, menu, save and copy handlers take a null pixmap to mean there is
 * no code to offer.
 */
#include <qt/qrimagewidget.h>

#include <qt/guiutil.h>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>

// The menu and its actions are children of the widget, so Qt deletes them with it and the
// destructor has nothing to do.
QRImageWidget::QRImageWidget(QWidget* parent) : QLabel(parent), contextMenu(new QMenu(this))
{
    QAction* saveImageAction = new QAction(tr("&Save Image..."), this);
    connect(saveImageAction, &QAction::triggered, this, &QRImageWidget::saveImage);
    contextMenu->addAction(saveImageAction);
    QAction* copyImageAction = new QAction(tr("&Copy Image"), this);
    connect(copyImageAction, &QAction::triggered, this, &QRImageWidget::copyImage);
    contextMenu->addAction(copyImageAction);
}

QRImageWidget::~QRImageWidget() = default;

bool QRImageWidget::setQR(const QString& data, const QString& text)
{
    // Setting a text drops the label's old pixmap, so after any failure below no earlier code can
    // be dragged, saved or copied.
    setText(QString());
    if (data.isEmpty()) return false;

    // Longer texts give codes too dense to scan reliably.
    if (data.length() > MAX_URI_LENGTH) {
        setText(tr("Resulting URI too long, try to reduce the text for label / message."));
        return false;
    }

    // Version 0 lets the library pick the smallest symbol that fits, at the lowest error
    // correction level; the last argument keeps upper and lower case distinct.
    QRcode* code = QRcode_encodeString(data.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) {
        setText(tr("Error encoding URI into QR Code."));
        return false;
    }

    // A quiet zone of four modules on every side.
    QImage qrImage = QImage(code->width + 8, code->width + 8, QImage::Format_RGB32);
    qrImage.fill(0xffffff);
    const unsigned char* p = code->data;
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each byte says whether the module is black. The offset skips the
            // quiet zone: a code 25 modules wide gives a 33 pixel image with modules at 4 to 28.
            qrImage.setPixel(x + 4, y + 4, ((*p & 1) ? 0x0 : 0xffffff));
            ++p;
        }
    }
    // The library allocated the code, so its own function must free it, after the last read
    // through p.
    QRcode_free(code);

    const bool captioned = !text.isEmpty();
    const int side = captioned ? QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN : QR_IMAGE_SIZE;
    Caption caption;
    int line_spacing = 0;
    if (captioned) {
        caption = LayoutCaption(text, QFontInfo(font()).pointSizeF());
        line_spacing = QFontMetrics(caption.font).lineSpacing();
    }
    // Every caption line after the first makes the image one line taller.
    const int extra_lines = caption.lines.isEmpty() ? 0 : caption.lines.size() - 1;
    // Three caption lines with a spacing of 12 add 24 pixels; one line or none adds nothing.
    QImage qrAddrImage(side, side + extra_lines * line_spacing, QImage::Format_RGB32);
    qrAddrImage.fill(0xffffff);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter painter(&qrAddrImage);
        // Fast scaling keeps every module a sharp block.
        painter.drawImage(captioned ? QR_IMAGE_MARGIN : 0, 0,
                          qrImage.scaled(QR_IMAGE_SIZE, QR_IMAGE_SIZE, Qt::IgnoreAspectRatio, Qt::FastTransformation));

        // The first line stands just under the code, each further line
        // below the one before.
        painter.setFont(caption.font);
        for (int i = 0; i < caption.lines.size(); ++i) {
            QRect paddedRect = qrAddrImage.rect();
            // The rectangle starts at the top of the image and its text is aligned to the bottom,
            // so its height sets where line i ends.
            paddedRect.setHeight(QR_IMAGE_SIZE + QR_IMAGE_TEXT_MARGIN + i * line_spacing);
            painter.drawText(paddedRect, Qt::AlignBottom | Qt::AlignCenter, caption.lines.at(i));
        }
    }

    setPixmap(QPixmap::fromImage(qrAddrImage));
    return true;
}

QRImageWidget::Caption QRImageWidget::LayoutCaption(const QString& text, qreal readable_point_size)
{
    Caption caption;
    if (text.isEmpty()) return caption;
    // The smallest size the shell's helper goes down to.
    readable_point_size = std::max<qreal>(readable_point_size, 4);
    const int width = QR_IMAGE_SIZE + 2 * QR_IMAGE_MARGIN - 2 * QR_IMAGE_TEXT_MARGIN;

    caption.font = GUIUtil::fixedPitchFont();
    caption.font.setStretch(QFont::SemiCondensed);
    caption.font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    const qreal font_size = GUIUtil::calculateIdealFontSize(width, text, caption.font, readable_point_size);
    // If the whole text fits at a readable size it stays on one line; otherwise it is wrapped at
    // the smallest readable size.
    if (font_size >= readable_point_size) {
        caption.font.setPointSizeF(font_size);
        caption.lines << text;
        return caption;
    }

    // An address has no blanks to break at: break between characters.
    caption.font.setPointSizeF(readable_point_size);
    const QFontMetrics fm(caption.font);
    QString line;
    for (const QChar c : text) {
        // The test for an empty line guarantees each line at least one character, even one wider
        // than the limit. At width 100 with characters 30 wide, the fourth would reach 120, so
        // lines hold three.
        if (!line.isEmpty() && GUIUtil::TextWidth(fm, line + c) >= width) {
            caption.lines << line;
            line.clear();
        }
        line += c;
    }
    // The text is not empty here, so the last line holds at least one character.
    caption.lines << line;
    return caption;
}

QImage QRImageWidget::exportImage()
{
    const QPixmap shown = pixmap(Qt::ReturnByValue);
    if (shown.isNull()) return QImage();
    return shown.toImage();
}

void QRImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !pixmap(Qt::ReturnByValue).isNull()) {
        event->accept();
        QMimeData* mimeData = new QMimeData;
        mimeData->setImageData(exportImage());

        QDrag* drag = new QDrag(this);
        drag->setMimeData(mimeData);
        // exec runs until the drag ends; the drag object owns the mime data.
        drag->exec(Qt::MoveAction);
    } else {
        QLabel::mousePressEvent(event);
    }
}

void QRImageWidget::saveImage()
{
    if (pixmap(Qt::ReturnByValue).isNull()) return;
    const QString fn = GUIUtil::getSaveFileName(this, tr("Save QR Code"), QString(), tr("PNG Image (*.png)"), nullptr);
    // An empty name means the user cancelled.
    if (!fn.isEmpty()) {
        exportImage().save(fn);
    }
}

void QRImageWidget::copyImage()
{
    if (pixmap(Qt::ReturnByValue).isNull()) return;
    QApplication::clipboard()->setImage(exportImage());
}

void QRImageWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (pixmap(Qt::ReturnByValue).isNull()) return;
    contextMenu->exec(event->globalPos());
}
