#include <qt/walletmodel.h>

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <node/ui_interface.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <psbt.h>
#include <qt/guiutil.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/sendcoinsdialog.h>
#include <qt/valtrinunits.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodeltransaction.h>
#include <script/interpreter.h>
#include <streams.h>
#include <util/overflow.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/load.h>
#include <wallet/txassembler.h>

#include <cassert>
#include <set>
#include <utility>

#include <QDebug>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

// A wallet notification may still be running on another thread when the
// model's destructor disconnects it (a disconnect does not wait for a
// running callback). The callbacks therefore reach the model only through
// this guard, which the destructor clears under its mutex before the
// subscriptions go: a late callback finds no model and posts nothing.
struct WalletModel::NotificationGuard {
    QMutex mutex;
    WalletModel* model;

    explicit NotificationGuard(WalletModel* m) : model(m) {}
};

namespace {

using Guard = std::shared_ptr<WalletModel::NotificationGuard>;

// Invokes `member` on the model by name with `type`; a refused invocation
// means the name no longer matches a declared signal or slot.
template <typename... Args>
void InvokeOnModel(const Guard& guard, const char* member, Qt::ConnectionType type, Args&&... args)
{
    QMutexLocker lock(&guard->mutex);
    WalletModel* model = guard->model;
    if (!model) return;
    if (type == Qt::AutoConnection && QThread::currentThread() == model->thread()) {
        // Runs at once on the model's own thread, where nothing else can
        // destroy the model meanwhile; the receivers must not find the
        // guard held.
        lock.unlock();
    }
    const bool invoked = QMetaObject::invokeMethod(model, member, type, std::forward<Args>(args)...);
    assert(invoked);
    (void)invoked;
}

void NotifyUnload(const Guard& guard)
{
    qDebug() << "NotifyUnload";
    InvokeOnModel(guard, "unload", Qt::AutoConnection);
}

void NotifyKeyStoreStatusChanged(const Guard& guard)
{
    qDebug() << "NotifyKeyStoreStatusChanged";
    InvokeOnModel(guard, "updateStatus", Qt::QueuedConnection);
}

void NotifyAddressBookChanged(const Guard& guard, const CTxDestination& address, const std::string& label,
                              bool isMine, const std::string& purpose, ChangeType status)
{
    const QString strAddress = QString::fromStdString(EncodeDestination(address));
    const QString strLabel = QString::fromStdString(label);
    const QString strPurpose = QString::fromStdString(purpose);

    qDebug() << QString(QStringLiteral("NotifyAddressBookChanged: ") + strAddress + QStringLiteral(" ") + strLabel +
                        QStringLiteral(" isMine=") + QString::number(isMine) + QStringLiteral(" purpose=") +
                        strPurpose + QStringLiteral(" status=") + QString::number(status));
    InvokeOnModel(guard, "updateAddressBook", Qt::QueuedConnection, Q_ARG(QString, strAddress),
                  Q_ARG(QString, strLabel), Q_ARG(bool, isMine), Q_ARG(QString, strPurpose),
                  Q_ARG(int, static_cast<int>(status)));
}

void NotifyTransactionChanged(const Guard& guard, const uint256& hash, ChangeType status)
{
    InvokeOnModel(guard, "updateTransaction", Qt::QueuedConnection);
}

void ShowProgress(const Guard& guard, const std::string& title, int nProgress)
{
    InvokeOnModel(guard, "showProgress", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(title)),
                  Q_ARG(int, nProgress));
}

void NotifyWatchonlyChanged(const Guard& guard, bool fHaveWatchonly)
{
    InvokeOnModel(guard, "updateWatchOnlyFlag", Qt::QueuedConnection, Q_ARG(bool, fHaveWatchonly));
}

void NotifyCanGetAddressesChanged(const Guard& guard)
{
    InvokeOnModel(guard, "canGetAddressesChanged", Qt::AutoConnection);
}

} // namespace

WalletModel::WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                         const PlatformStyle* platformStyle, QObject* parent)
    : QObject(parent),
      m_wallet(std::move(wallet)),
      m_client_model(&client_model),
      m_node(client_model.node()),
      optionsModel(client_model.getOptionsModel()),
      timer(new QTimer(this)),
      m_guard(std::make_shared<NotificationGuard>(this))
{
    fHaveWatchOnly = m_wallet->haveWatchOnly();
    // The tables read the wallet through this model while they are built.
    addressTableModel = new AddressTableModel(this);
    transactionTableModel = new TransactionTableModel(platformStyle, this);
    recentRequestsTableModel = new RecentRequestsTableModel(this);

    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    unsubscribeFromCoreSignals();
}

void WalletModel::startPollBalance()
{
    // Runs on the model's thread: the timer fires where it was started.
    connect(timer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged);
    timer->start(MODEL_UPDATE_DELAY);
}

void WalletModel::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!m_client_model) timer->stop();
}

void WalletModel::updateStatus()
{
    const EncryptionStatus newEncryptionStatus = getEncryptionStatus();
    // cachedEncryptionStatus is never updated: every key-store notification
    // of an encrypted wallet is passed on, and receivers read the state.
    if (cachedEncryptionStatus != newEncryptionStatus) {
        Q_EMIT encryptionStatusChanged();
    }
}

void WalletModel::pollBalanceChanged()
{
    // Nothing can have changed without a transaction notification or a new
    // tip since the balances were last read.
    if (!fForceCheckBalanceChanged && m_cached_last_update_tip == getLastBlockProcessed()) {
        return;
    }

    // Only tries the wallet lock: a busy wallet (a rescan, a long send)
    // never blocks the interface; the next tick tries again.
    interfaces::WalletBalances new_balances;
    uint256 block_hash;
    if (!m_wallet->tryGetBalances(new_balances, block_hash)) {
        return;
    }

    if (fForceCheckBalanceChanged || block_hash != m_cached_last_update_tip) {
        fForceCheckBalanceChanged = false;
        m_cached_last_update_tip = block_hash;

        checkBalanceChanged(new_balances);
        if (transactionTableModel) {
            transactionTableModel->updateConfirmations();
        }
    }
}

void WalletModel::checkBalanceChanged(const interfaces::WalletBalances& new_balances)
{
    if (new_balances.balanceChanged(m_cached_balances)) {
        m_cached_balances = new_balances;
        Q_EMIT balanceChanged(new_balances);
    }
}

void WalletModel::updateTransaction()
{
    // Read at the next tick, together with the confirmations.
    fForceCheckBalanceChanged = true;
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine,
                                    const QString& purpose, int status)
{
    if (addressTableModel) {
        addressTableModel->updateEntry(address, label, isMine, purpose, status);
    }
}

void WalletModel::updateWatchOnlyFlag(bool fHaveWatchonly)
{
    fHaveWatchOnly = fHaveWatchonly;
    Q_EMIT notifyWatchonlyChanged(fHaveWatchonly);
}

bool WalletModel::validateAddress(const QString& address)
{
    return IsValidDestinationString(address.toStdString());
}

WalletModel::SendCoinsReturn WalletModel::prepareTransaction(WalletModelTransaction& transaction,
                                                             const CCoinControl& coinControl, bool sign)
{
    CAmount total = 0;
    bool fSubtractFeeFromAmount = false;
    const QList<SendCoinsRecipient> recipients = transaction.getRecipients();
    std::vector<CRecipient> vecSend;
    CCoinControl ctrl = coinControl;

    if (recipients.empty()) {
        return OK;
    }

    // The addresses seen, by their exact text, and how many there were.
    std::set<QString> setAddress;
    int nAddresses = 0;

    for (const SendCoinsRecipient& rcp : recipients) {
        if (rcp.fSubtractFeeFromAmount) fSubtractFeeFromAmount = true;

        if (!validateAddress(rcp.address)) {
            return InvalidAddress;
        }
        if (rcp.amount <= 0) {
            return InvalidAmount;
        }
        setAddress.insert(rcp.address);
        ++nAddresses;

        DestinationAddr receiver;
        if (rcp.type == SendCoinsRecipient::ZODE_PEGIN) {
            // A peg-in pays the wallet's own extension-block address; the
            // address text the recipient carries is only checked.
            ctrl.fPegIn = true;
            StealthAddress pegin_address;
            if (!m_wallet->getPeginAddress(pegin_address)) {
                return TransactionCreationFailed;
            }
            receiver = DestinationAddr(pegin_address);
        } else {
            if (rcp.type == SendCoinsRecipient::ZODE_PEGOUT) ctrl.fPegOut = true;
            receiver = DestinationAddr(DecodeDestination(rcp.address.toStdString()));
        }

        CRecipient recipient;
        recipient.receiver = receiver;
        recipient.nAmount = rcp.amount;
        recipient.fSubtractFeeFromAmount = rcp.fSubtractFeeFromAmount;
        vecSend.push_back(recipient);

        // Held at the 64-bit limit: such a total exceeds every balance.
        total = SaturatingAdd(total, rcp.amount);
    }
    if (static_cast<int>(setAddress.size()) != nAddresses) {
        return DuplicateAddress;
    }

    // Advisory: building checks again what it spends.
    const CAmount nBalance = m_wallet->getAvailableBalance(ctrl);
    if (total > nBalance) {
        return AmountExceedsBalance;
    }

    CAmount nFeeRequired = 0;
    int nChangePosRet = -1;
    bilingual_str error;

    CTransactionRef& newTx = transaction.getWtx();
    newTx = m_wallet->createTransaction(vecSend, ctrl, sign && !wallet().privateKeysDisabled(), nChangePosRet,
                                        nFeeRequired, error);
    transaction.setTransactionFee(nFeeRequired);
    if (fSubtractFeeFromAmount && newTx) {
        transaction.reassignAmounts(*m_wallet);
    }

    if (!newTx) {
        // total is at most the balance here: the difference cannot overflow.
        if (!fSubtractFeeFromAmount && nFeeRequired > nBalance - total) {
            return SendCoinsReturn(AmountWithFeeExceedsBalance);
        }
        // The wallet's reason travels with the status: the send page words
        // both as one message.
        return SendCoinsReturn(TransactionCreationFailed, QString::fromStdString(error.translated));
    }

    // Refuse an absurd fee; the built transaction stays with the caller.
    if (nFeeRequired > m_wallet->getDefaultMaxTxFee()) {
        return AbsurdFee;
    }

    return SendCoinsReturn(OK);
}

WalletModel::SendCoinsReturn WalletModel::sendCoins(WalletModelTransaction& transaction)
{
    QByteArray transaction_array; // the committed transaction, serialized
    {
        std::vector<std::pair<std::string, std::string>> vOrderForm;
        std::vector<ReserveDestination*> reserved_dests;
        for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
            if (!rcp.message.isEmpty()) {
                vOrderForm.emplace_back("Message", rcp.message.toStdString());
            }
            if (rcp.reserved_dest) {
                reserved_dests.push_back(rcp.reserved_dest.get());
            }
        }

        CTransactionRef& newTx = transaction.getWtx();
        bilingual_str refusal;
        if (!wallet().commitTransaction(newTx, {} /* mapValue */, std::move(vOrderForm), std::move(reserved_dests),
                                        refusal)) {
            // Not sent: the memory pool refused it (the wallet has abandoned
            // it), or its record did not reach the wallet file (a full disk,
            // which stops the node). The rows stay for another try.
            return SendCoinsReturn(TransactionCommitFailed, QString::fromStdString(refusal.translated));
        }

        CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
        ssTx << *newTx;
        transaction_array.append(reinterpret_cast<const char*>(ssTx.data()), ssTx.size());
    }

    // Record the recipients in the address book and announce each send.
    for (const SendCoinsRecipient& rcp : transaction.getRecipients()) {
        recordRecipient(rcp);
        Q_EMIT coinsSent(this, rcp, transaction_array);
    }

    // Show the new balances at once rather than at the next poll.
    checkBalanceChanged(m_wallet->getBalances());

    return SendCoinsReturn(OK);
}

void WalletModel::recordRecipient(const SendCoinsRecipient& rcp)
{
    const CTxDestination dest = DecodeDestination(rcp.address.toStdString());
    const std::string label = rcp.label.toStdString();
    std::string name;
    const bool known = m_wallet->getAddress(dest, &name, /*is_mine=*/nullptr, /*purpose=*/nullptr);
    if (rcp.type != SendCoinsRecipient::REGULAR || isOwnDestination(dest)) {
        // The wallet's own destination (a peg row's, or one typed in) is
        // none the user sends to: it never enters the book for sending. A
        // new one is booked as receiving, as a new address is: an own
        // output to a destination outside the book would count as change,
        // and the move (a peg-out) would vanish from the history. A known
        // one keeps its entry, and only a label the user gave replaces its
        // label.
        if (known && (label.empty() || name == label)) return;
        m_wallet->setAddressBook(dest, label, known ? "" : "receive");
        return;
    }
    if (!known) {
        m_wallet->setAddressBook(dest, label, "send");
    } else if (name != label) {
        // An empty purpose keeps the entry's purpose.
        m_wallet->setAddressBook(dest, label, "");
    }
}

bool WalletModel::isOwnDestination(const CTxDestination& dest)
{
    isminetype mine = ISMINE_NO;
    if (m_wallet->getAddress(dest, /*name=*/nullptr, &mine, /*purpose=*/nullptr) && mine != ISMINE_NO) return true;
    return m_wallet->isSpendable(dest);
}

OptionsModel* WalletModel::getOptionsModel() { return optionsModel; }

AddressTableModel* WalletModel::getAddressTableModel() { return addressTableModel; }

TransactionTableModel* WalletModel::getTransactionTableModel() { return transactionTableModel; }

RecentRequestsTableModel* WalletModel::getRecentRequestsTableModel() { return recentRequestsTableModel; }

WalletModel::EncryptionStatus WalletModel::getEncryptionStatus() const
{
    if (!m_wallet->isCrypted()) {
        return Unencrypted;
    }
    return m_wallet->isLocked() ? Locked : Unlocked;
}

bool WalletModel::setWalletEncrypted(bool encrypted, const SecureString& passphrase)
{
    if (encrypted) {
        return m_wallet->encryptWallet(passphrase);
    }
    // A wallet is never decrypted.
    return false;
}

bool WalletModel::setWalletLocked(bool locked, const SecureString& passPhrase)
{
    if (locked) {
        return m_wallet->lock();
    }
    return m_wallet->unlock(passPhrase);
}

bool WalletModel::changePassphrase(const SecureString& oldPass, const SecureString& newPass)
{
    m_wallet->lock(); // the old passphrase must unlock the keys again
    return m_wallet->changeWalletPassphrase(oldPass, newPass);
}

void WalletModel::subscribeToCoreSignals()
{
    // Each callback holds the guard, never the model.
    const Guard guard = m_guard;
    m_handler_unload = m_wallet->handleUnload([guard] { NotifyUnload(guard); });
    m_handler_status_changed = m_wallet->handleStatusChanged([guard] { NotifyKeyStoreStatusChanged(guard); });
    m_handler_address_book_changed = m_wallet->handleAddressBookChanged(
        [guard](const CTxDestination& address, const std::string& label, bool is_mine, const std::string& purpose,
                ChangeType status) { NotifyAddressBookChanged(guard, address, label, is_mine, purpose, status); });
    m_handler_transaction_changed = m_wallet->handleTransactionChanged(
        [guard](const uint256& hash, ChangeType status) { NotifyTransactionChanged(guard, hash, status); });
    m_handler_show_progress = m_wallet->handleShowProgress(
        [guard](const std::string& title, int progress) { ShowProgress(guard, title, progress); });
    m_handler_watch_only_changed = m_wallet->handleWatchOnlyChanged(
        [guard](bool have_watch_only) { NotifyWatchonlyChanged(guard, have_watch_only); });
    m_handler_can_get_addrs_changed =
        m_wallet->handleCanGetAddressesChanged([guard] { NotifyCanGetAddressesChanged(guard); });
}

void WalletModel::unsubscribeFromCoreSignals()
{
    {
        // A callback running now finishes its post first; later ones post
        // nothing.
        QMutexLocker lock(&m_guard->mutex);
        m_guard->model = nullptr;
    }
    m_handler_unload->disconnect();
    m_handler_status_changed->disconnect();
    m_handler_address_book_changed->disconnect();
    m_handler_transaction_changed->disconnect();
    m_handler_show_progress->disconnect();
    m_handler_watch_only_changed->disconnect();
    m_handler_can_get_addrs_changed->disconnect();
}

WalletModel::UnlockContext WalletModel::requestUnlock()
{
    const bool was_locked = getEncryptionStatus() == Locked;
    if (was_locked) {
        // The receiver asks for the passphrase and returns once answered.
        Q_EMIT requireUnlock();
    }
    // Unlocked now, or it never was locked.
    const bool valid = getEncryptionStatus() != Locked;

    return UnlockContext(this, valid, was_locked);
}

WalletModel::UnlockContext::UnlockContext(WalletModel* _wallet, bool _valid, bool _relock)
    : wallet(_wallet), valid(_valid), relock(_relock)
{
}

WalletModel::UnlockContext::~UnlockContext()
{
    if (valid && relock) {
        wallet->setWalletLocked(true);
    }
}

void WalletModel::UnlockContext::CopyFrom(UnlockContext&& rhs)
{
    // A move hands the duty to relock on: only the last holder relocks.
    wallet = rhs.wallet;
    valid = rhs.valid;
    relock = rhs.relock;
    rhs.relock = false;
}

void WalletModel::loadReceiveRequests(std::vector<std::string>& vReceiveRequests)
{
    vReceiveRequests = m_wallet->getDestValues("rr"); // receive request
}

bool WalletModel::saveReceiveRequest(const std::string& sAddress, const int64_t nId, const std::string& sRequest)
{
    const CTxDestination dest = DecodeDestination(sAddress);

    const std::string key = "rr" + std::to_string(nId); // "rr" + id: a receive request

    if (sRequest.empty()) {
        return m_wallet->eraseDestData(dest, key);
    }
    return m_wallet->addDestData(dest, key, sRequest);
}

bool WalletModel::isWalletEnabled() { return !gArgs.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET); }

QString WalletModel::getWalletName() const { return QString::fromStdString(m_wallet->getWalletName()); }

QString WalletModel::getDisplayName() const
{
    const QString name = getWalletName();
    return name.isEmpty() ? QStringLiteral("[") + tr("default wallet") + QStringLiteral("]") : name;
}

bool WalletModel::isMultiwallet() { return m_node.walletClient().getWallets().size() > 1; }

void WalletModel::refresh(bool pk_hash_only)
{
    addressTableModel = new AddressTableModel(this, pk_hash_only);
}

uint256 WalletModel::getLastBlockProcessed() const
{
    return m_client_model ? m_client_model->getBestBlockHash() : uint256{};
}

bool WalletModel::bumpFee(uint256 hash, uint256& new_hash)
{
    CCoinControl coin_control;
    coin_control.m_signal_bip125_rbf = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee;
    CAmount new_fee;
    CMutableTransaction mtx;
    const auto first_error = [&errors]() -> QString {
        return QStringLiteral("<br />(") +
               (errors.empty() ? QString() : QString::fromStdString(errors[0].translated)) + QStringLiteral(")");
    };
    if (!m_wallet->createBumpTransaction(hash, coin_control, errors, old_fee, new_fee, mtx)) {
        QMessageBox::critical(nullptr, tr("Fee bump error"), tr("Increasing transaction fee failed") + first_error());
        return false;
    }

    const bool create_psbt = m_wallet->privateKeysDisabled();

    const int unit = getOptionsModel() ? getOptionsModel()->getDisplayUnit() : ValtrinUnits::VTN;
    const auto html_amount = [unit](CAmount amount) -> QString {
        return ValtrinUnits::formatHtmlWithUnit(unit, amount);
    };
    QString question = create_psbt ? tr("Do you want to draft a transaction with fee increase?")
                                   : tr("Do you want to increase the fee?");
    question.append(QStringLiteral("<br />"));
    question.append(QStringLiteral("<table style=\"text-align: left;\">"));
    question.append(QStringLiteral("<tr><td>"));
    question.append(tr("Current fee:"));
    question.append(QStringLiteral("</td><td>"));
    question.append(html_amount(old_fee));
    question.append(QStringLiteral("</td></tr><tr><td>"));
    question.append(tr("Increase:"));
    question.append(QStringLiteral("</td><td>"));
    question.append(html_amount(new_fee - old_fee));
    question.append(QStringLiteral("</td></tr><tr><td>"));
    question.append(tr("New fee:"));
    question.append(QStringLiteral("</td><td>"));
    question.append(html_amount(new_fee));
    question.append(QStringLiteral("</td></tr></table>"));

    // The question comes after the build, so the replacement shown is the
    // one that gets signed.
    SendConfirmationDialog confirmation(tr("Confirm fee bump"), question, QString(), QString(),
                                        SendCoinsDialog::SEND_CONFIRM_DELAY, QString(), nullptr);
    if (confirmation.exec() != QMessageBox::Yes) return false;

    WalletModel::UnlockContext ctx(requestUnlock());
    if (!ctx.isValid()) return false;

    if (create_psbt) {
        PartiallySignedTransaction psbtx(mtx);
        bool complete = false;
        const TransactionError err = m_wallet->fillPSBT(SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, psbtx,
                                                        complete, nullptr);
        if (err != TransactionError::OK || complete) {
            QMessageBox::critical(nullptr, tr("Fee bump error"), tr("Can't draft transaction."));
            return false;
        }
        CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
        ssTx << psbtx;
        GUIUtil::setClipboard(QString::fromStdString(EncodeBase64(MakeUCharSpan(ssTx))));
        Q_EMIT message(tr("PSBT copied"), QStringLiteral("Copied to clipboard"), CClientUIInterface::MSG_INFORMATION);
        return true;
    }

    if (!m_wallet->signBumpTransaction(mtx)) {
        QMessageBox::critical(nullptr, tr("Fee bump error"), tr("Can't sign transaction."));
        return false;
    }
    if (!m_wallet->commitBumpTransaction(hash, std::move(mtx), errors, new_hash)) {
        QMessageBox::critical(nullptr, tr("Fee bump error"), tr("Could not commit transaction") + first_error());
        return false;
    }
    return true;
}
