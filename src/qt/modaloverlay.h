// The synchronisation overlay: a layer over the central widget that tells how
// far the node is behind and how long catching up may take. It slides in while
// the node syncs, unless the user closed it, and out once it is in sync.
#ifndef QRV_QT_MODALOVERLAY_H_
#define QRV_QT_MODALOVERLAY_H_

#include <QDateTime>
#include <QPair>
#include <QPropertyAnimation>
#include <QVector>
#include <QWidget>

namespace Ui {
class ModalOverlay;
}

class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    //! Below this many headers left (estimated from the best header's age),
    //! the known best header is taken as the chain's tip.
    static constexpr int HEADER_HEIGHT_DELTA_SYNC = 24;
    //! Progress samples kept for the estimate.
    static constexpr int MAX_SAMPLES = 5000;
    //! The estimate compares with the newest sample at least this old.
    static constexpr qint64 SAMPLE_WINDOW_MS = 500 * 1000;

    explicit ModalOverlay(bool enable_wallet, QWidget* parent);
    ~ModalOverlay();

    //! Keeps the highest header seen and its date.
    void setKnownBestHeight(int count, const QDateTime& blockDate);
    //! Whether the node's peers know of no header beyond the best one: the
    //! best header then ends the chain however old it is, and no headers
    //! are said to be syncing.
    void setHeadersSynced(bool synced) { m_headers_synced = synced; }
    //! Records a block tip: progress, its rate and the time left.
    void tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress);

    //! Slides the layer in (hide false) or out. It is shown only when the
    //! user has not closed it, or asks for it now.
    void showHide(bool hide = false, bool userRequested = false);
    //! Flips the layer as a user request; hiding it so is remembered.
    void toggleVisibility();
    bool isLayerVisible() const { return layerIsVisible; }

Q_SIGNALS:
    //! The layer started to slide in (false) or out (true).
    void triggered(bool hidden);

public Q_SLOTS:
    void closeClicked();

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    bool event(QEvent* ev) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateHeaderSyncLabel();

    Ui::ModalOverlay* ui;
    int bestHeaderHeight = 0;
    QDateTime bestHeaderDate;
    //! (time in ms, verification progress), newest first.
    QVector<QPair<qint64, double>> blockProcessTime;
    bool m_headers_synced = false;
    bool layerIsVisible = false;
    bool userClosed = false;
    QPropertyAnimation m_animation;
};

#endif // QRV_QT_MODALOVERLAY_H_
