/*
 * A Qt widget that gets its two models through setters after construction. Balances and the
 * privacy setting come in through public slots, and clicks go out as signals.
 */
#ifndef QRV_QT_OVERVIEWPAGE_H
#define QRV_QT_OVERVIEWPAGE_H

#include <interfaces/wallet.h>

#include <QWidget>

#include <memory>

class ClientModel;
class PlatformStyle;
class TransactionFilterProxy;
class TxViewDelegate;
class WalletModel;

namespace Ui {
class OverviewPage;
}

// The Qt macros put this forward declaration inside Qt's own namespace when Qt is built with one.
QT_BEGIN_NAMESPACE
class QModelIndex;
QT_END_NAMESPACE

/** First page of a wallet view: balances, the five latest transactions,
 * node warnings and the out-of-sync markers. */
class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    // Must be defined where TransactionFilterProxy is a complete type: `filter` deletes it through
    // a unique_ptr, and this header only forward-declares it.
    ~OverviewPage();

    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    void showOutOfSyncWarning(bool fShow);

public Q_SLOTS:
    void setBalance(const interfaces::WalletBalances& balances);
    void setPrivacy(bool privacy);

Q_SIGNALS:
    void transactionClicked(const QModelIndex& index);
    void outOfSyncWarningClicked();

private:
    Ui::OverviewPage* ui;
    // Both models stay null until their setters run.
    ClientModel* clientModel{nullptr};
    WalletModel* walletModel{nullptr};
    //! Balances last shown; `balance` is -1 until the first `setBalance`.
    interfaces::WalletBalances m_balances;
    bool m_privacy{false};

    TxViewDelegate* txdelegate;
    std::unique_ptr<TransactionFilterProxy> filter;

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateAlerts(const QString& warnings);
    void updateWatchOnlyLabels(bool showWatchOnly);
    void handleOutOfSyncWarningClicks();
};

#endif // QRV_QT_OVERVIEWPAGE_H
