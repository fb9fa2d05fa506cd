// CoinControlTreeWidget: the coin list of the coin control dialog. Space
// ticks or unticks the current row; Escape closes the dialog as accepted,
// so that the selection made is kept.
#ifndef QRV_QT_COINCONTROLTREEWIDGET_H_
#define QRV_QT_COINCONTROLTREEWIDGET_H_

#include <QTreeWidget>

QT_BEGIN_NAMESPACE
class QKeyEvent;
QT_END_NAMESPACE

class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif  // QRV_QT_COINCONTROLTREEWIDGET_H_
