/*
 * Draws a layer of its parent's size and slides it vertically between the top edge and just below
 * the bottom. The parent's resize and child events keep it fitted and on top. Header news enters
 * through setKnownBestHeight and block tips through tipUpdate, which turns them into the figures
 * shown. Showing and hiding go through showHide, where layerIsVisible holds the state being slid
 * towards, not whether the widget is visible yet.
 */
#include <qt/modaloverlay.h>
#include "ui_modaloverlay.h"

#include <chainparams.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>

#include <QEasingCurve>
#include <QKeyEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

ModalOverlay::ModalOverlay(bool enable_wallet, QWidget* parent)
    : QWidget(parent), ui(new Ui::ModalOverlay), m_animation(this, "pos")
{
    ui->setupUi(this);
    connect(ui->closeButton, &QPushButton::clicked, this, &ModalOverlay::closeClicked);
    if (parent) {
        parent->installEventFilter(this);
        resize(parent->size());
        raise();
    }
    if (!enable_wallet) {
        ui->infoText->setVisible(false);
        ui->infoTextStrong->setText(
            tr("Quorvalenton Core is currently syncing. It will download headers and blocks from peers and "
               "validate them until reaching the tip of the block chain."));
    }
    m_animation.setDuration(300);
    m_animation.setEasingCurve(QEasingCurve::OutQuad);
    // Once slid out, the layer no longer takes clicks or space.
    connect(&m_animation, &QPropertyAnimation::finished, this, [this] {
        // The animation also finishes after sliding in; the flag tells the two directions apart.
        if (!layerIsVisible) setVisible(false);
    });
    setVisible(false);
}

ModalOverlay::~ModalOverlay()
{
    delete ui;
}

bool ModalOverlay::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == parent()) {
        if (ev->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(ev)->size();
            resize(size);
            // A hidden layer is parked below the parent's new bottom edge.
            if (!layerIsVisible) move(0, size.height());
        } else if (ev->type() == QEvent::ChildAdded) {
            // A new child is stacked above its siblings, so the layer has to be raised over it
            // again.
            raise();
        }
    }
    return QWidget::eventFilter(obj, ev);
}

bool ModalOverlay::event(QEvent* ev)
{
    // Follow a change of parent.
    if (ev->type() == QEvent::ParentAboutToChange) {
        // At this point parent() is still the old parent; by ParentChange it is the new one.
        if (parent()) parent()->removeEventFilter(this);
    } else if (ev->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(ev);
}

void ModalOverlay::setKnownBestHeight(int count, const QDateTime& blockDate)
{
    // Equal or lower heights are ignored, which keeps the stored date that of the highest header.
    if (count > bestHeaderHeight) {
        bestHeaderHeight = count;
        bestHeaderDate = blockDate;
        if (!m_headers_synced) UpdateHeaderSyncLabel();
    }
}

void ModalOverlay::tipUpdate(int count, const QDateTime& blockDate, double nVerificationProgress)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    blockProcessTime.push_front(qMakePair(now, nVerificationProgress));

    // Rate and time left need two samples: the newest and the first one at
    // least SAMPLE_WINDOW_MS older (or the oldest there is).
    if (blockProcessTime.size() >= 2) {
        // With samples aged 0, 200, 600 and 900 seconds, the loop passes 200, which lies inside
        // the 500-second window, and stops at 600. If none is old enough, it ends at the oldest.
        int i = 1;
        while (i < blockProcessTime.size() - 1 && blockProcessTime[i].first >= now - SAMPLE_WINDOW_MS) ++i;
        const double progress_delta = blockProcessTime[0].second - blockProcessTime[i].second;
        const qint64 time_delta = blockProcessTime[0].first - blockProcessTime[i].first;
        const double remaining = 1.0 - nVerificationProgress;
        // Two tips within the same millisecond would otherwise divide by zero.
        if (time_delta > 0) {
            const double per_hour = progress_delta / double(time_delta) * 1000 * 3600;
            ui->progressIncreasePerH->setText(QString::number(per_hour * 100, 'f', 2) + QLatin1Char('%'));
        }
        if (progress_delta > 0 && time_delta > 0) {
            // If progress rose from 0.49 to 0.50 in 600 seconds, the rate is 6.00% per hour and
            // the remaining 0.50 takes 0.50 / 0.01 * 600 = 30000 seconds.
            const qint64 remaining_secs = qint64(remaining / progress_delta * double(time_delta) / 1000);
            ui->expectedTimeLeft->setText(GUIUtil::formatNiceTimeOffset(remaining_secs));
        } else {
            ui->expectedTimeLeft->setText(tr("unknown"));
        }
        if (blockProcessTime.size() > MAX_SAMPLES) {
            blockProcessTime.remove(MAX_SAMPLES, blockProcessTime.size() - MAX_SAMPLES);
        }
    }

    ui->newestBlockDate->setText(blockDate.toString());
    // The estimate counts transactions, and a chain without a known rate of
    // them (a test chain) is "done" however old its tip: a tip that is
    // behind never shows as 100%, and a rounded figure never reaches it.
    const bool behind = blockDate.secsTo(QDateTime::currentDateTime()) >= MAX_BLOCK_TIME_GAP;
    if (behind && nVerificationProgress >= 1.0) {
        ui->percentageProgress->setText(tr("unknown"));
    } else {
        // Rounding down to two decimals turns 0.99996 into 99.99%, not 100.00%.
        ui->percentageProgress->setText(
            QString::number(std::floor(std::clamp(nVerificationProgress, 0.0, 1.0) * 10000) / 100, 'f', 2) +
            QLatin1Char('%'));
    }

    if (!bestHeaderDate.isValid()) return; // no header known yet

    // Headers still to come, estimated from the best header's age unless
    // the peers know of none.
    const qint64 headers_left = bestHeaderDate.secsTo(QDateTime::currentDateTime()) /
                                Params().GetConsensus().nPowTargetSpacing;
    // The height comparison keeps the number of blocks left from going negative when the tip is
    // ahead of the last header reported.
    if ((m_headers_synced || headers_left < HEADER_HEIGHT_DELTA_SYNC) && bestHeaderHeight >= count) {
        ui->numberOfBlocksLeft->setText(QString::number(bestHeaderHeight - count));
    } else {
        UpdateHeaderSyncLabel();
        // Replaces the time computed above, since the end of the chain is not known yet.
        ui->expectedTimeLeft->setText(tr("Unknown..."));
    }
}

void ModalOverlay::UpdateHeaderSyncLabel()
{
    const qint64 spacing = Params().GetConsensus().nPowTargetSpacing;
    const qint64 headers_left = bestHeaderDate.secsTo(QDateTime::currentDateTime()) / spacing;
    // At height 80000 with an estimated 20000 headers to come, the label shows 80.0%. A best
    // header dated in the future gives a negative estimate, which counts as none.
    const int total = bestHeaderHeight + int(std::max<qint64>(headers_left, 0));
    const double percent = total > 0 ? 100.0 * bestHeaderHeight / total : 0.0;
    ui->numberOfBlocksLeft->setText(tr("Unknown. Syncing Headers (%1, %2%)...")
                                        .arg(bestHeaderHeight)
                                        .arg(QString::number(percent, 'f', 1)));
}

void ModalOverlay::toggleVisibility()
{
    showHide(layerIsVisible, true);
    // showHide has flipped the flag by now, so false means the user has just hidden the layer.
    if (!layerIsVisible) userClosed = true;
}

void ModalOverlay::showHide(bool hide, bool userRequested)
{
    if (layerIsVisible == !hide) return;                    // already so
    // userClosed is never cleared in this class: after one close, only a user request brings the
    // layer back.
    if (!hide && userClosed && !userRequested) return;      // the user closed it
    // Emitted before layerIsVisible changes, so a directly connected slot still reads the old
    // state.
    Q_EMIT triggered(hide);
    if (!isVisible() && !hide) setVisible(true);
    m_animation.stop();
    m_animation.setStartValue(QPoint(0, hide ? 0 : height()));
    m_animation.setEndValue(QPoint(0, hide ? height() : 0));
    layerIsVisible = !hide;
    // The animation is a member and is reused, so it must not delete itself when it stops.
    m_animation.start(QAbstractAnimation::KeepWhenStopped);
}

void ModalOverlay::closeClicked()
{
    showHide(true);
    // Set even if the layer was already hidden, so later automatic requests to show it are
    // refused.
    userClosed = true;
}

void ModalOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closeClicked();
        return;
    }
    QWidget::keyPressEvent(event);
}
