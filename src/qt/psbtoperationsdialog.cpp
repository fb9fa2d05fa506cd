/*
 * Drives one PSBT, held in m_transaction_data, from loading to broadcast. openWithPSBT stores it
 * and lets the wallet fill it in, signTransaction fills it again with signatures, and
 * broadcastTransaction extracts the final transaction and passes it to the node's pool. Copying
 * and saving serialize whatever is held at that moment. After loading or signing,
 * updateTransactionDisplay renders the description and writes a status message. There is one
 * status line, so the last call to showStatus decides what the user sees.
 */
#include <qt/psbtoperationsdialog.h>
#include "ui_psbtoperationsdialog.h"

#include <amount.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <node/context.h>
#include <node/psbt.h>
#include <node/transaction.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <rpc/rawtransaction.h>
#include <script/standard.h>
#include <streams.h>
#include <util/error.h>
#include <util/strencodings.h>
#include <version.h>

#include <fstream>

#include <QFile>
#include <QStringList>

namespace {
//! The BIP174 binary form of `psbtx`.
CDataStream SerializePSBT(const PartiallySignedTransaction& psbtx)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << psbtx;
    return ss;
}

//! The address an output pays to; empty for a script without one.
QString OutputAddress(const CTxOut& out)
{
    CTxDestination address;
    ExtractDestination(out.scriptPubKey, address);
    return QString::fromStdString(EncodeDestination(address));
}
} // namespace

PSBTOperationsDialog::PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model)
    : QDialog(parent),
      m_ui(new Ui::PSBTOperationsDialog),
      m_wallet_model(wallet_model),
      m_client_model(client_model)
{
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("PSBT Operations"));

    connect(m_ui->signTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::signTransaction);
    connect(m_ui->broadcastTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::broadcastTransaction);
    connect(m_ui->copyToClipboardButton, &QPushButton::clicked, this, &PSBTOperationsDialog::copyToClipboard);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &PSBTOperationsDialog::saveTransaction);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &PSBTOperationsDialog::close);

    // Both stay disabled until openWithPSBT has learned from the wallet what the PSBT allows.
    m_ui->signTransactionButton->setEnabled(false);
    m_ui->broadcastTransactionButton->setEnabled(false);
}

PSBTOperationsDialog::~PSBTOperationsDialog()
{
    // The generated form object is not a QObject child, so it is deleted by hand; the two model
    // pointers are borrowed and left alone.
    delete m_ui;
}

void PSBTOperationsDialog::openWithPSBT(PartiallySignedTransaction psbtx)
{
    m_transaction_data = std::move(psbtx);

    bool complete = false;
    size_t n_could_sign = 0;
    // With sign=false the wallet adds what it knows about the inputs to the held PSBT, reports
    // whether it is complete and counts the inputs it could sign.
    const TransactionError err = m_wallet_model->wallet().fillPSBT(
        SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, m_transaction_data, complete, &n_could_sign);
    if (err != TransactionError::OK) {
        showStatus(tr("Failed to load transaction: %1").arg(QString::fromStdString(TransactionErrorString(err).translated)),
                   StatusLevel::ERR);
        // Leaves both action buttons disabled and the description unrendered.
        return;
    }

    // An incomplete PSBT with one signable input, in a wallet with private keys, enables signing
    // and not broadcasting; a complete one does the reverse. With no signable input and an
    // incomplete PSBT, both are disabled.
    m_ui->broadcastTransactionButton->setEnabled(complete);
    m_ui->signTransactionButton->setEnabled(!complete && !m_wallet_model->wallet().privateKeysDisabled() &&
                                            n_could_sign > 0);

    updateTransactionDisplay();
}

void PSBTOperationsDialog::signTransaction()
{
    // A locked wallet signs nothing: the passphrase is asked for first.
    const WalletModel::UnlockContext ctx(m_wallet_model->requestUnlock());
    // An invalid context means the wallet was not unlocked, and the PSBT is left as it was. ctx
    // lives to the end of the method, so it spans the signing call below.
    if (!ctx.isValid()) {
        showStatus(tr("The wallet is locked: unlock it to sign the transaction."), StatusLevel::WARN);
        return;
    }
    bool complete = false;
    size_t n_signed = 0;
    // Signatures go straight into the held PSBT, so a later copy, save or broadcast includes them.
    const TransactionError err = m_wallet_model->wallet().fillPSBT(
        SIGHASH_ALL, /*sign=*/true, /*bip32derivs=*/true, m_transaction_data, complete, &n_signed);
    if (err != TransactionError::OK) {
        showStatus(tr("Failed to sign transaction: %1").arg(QString::fromStdString(TransactionErrorString(err).translated)),
                   StatusLevel::ERR);
        return;
    }

    // Has to run before the messages below: it writes a status of its own, which would otherwise
    // replace the result of signing.
    updateTransactionDisplay();

    // If the PSBT is still incomplete, n_signed tells the cases apart: 0 gives the warning, 2
    // gives "Signed 2 inputs, but more signatures are still required." A complete PSBT enables
    // broadcasting whatever the count.
    if (!complete && n_signed == 0) {
        showStatus(tr("Could not sign any more inputs."), StatusLevel::WARN);
    } else if (!complete) {
        showStatus(tr("Signed %1 inputs, but more signatures are still required.").arg(n_signed), StatusLevel::INFO);
    } else {
        showStatus(tr("Signed transaction successfully. Transaction is ready to broadcast."), StatusLevel::INFO);
        m_ui->broadcastTransactionButton->setEnabled(true);
    }
}

void PSBTOperationsDialog::broadcastTransaction()
{
    CMutableTransaction mtx;
    // Finalizing combines the collected signatures into final input scripts and puts the network
    // transaction into mtx; it fails while an input is still incomplete.
    if (!FinalizeAndExtractPSBT(m_transaction_data, mtx)) {
        // The broadcast button is only enabled once the PSBT is complete.
        showStatus(tr("Unknown error processing transaction."), StatusLevel::ERR);
        return;
    }

    const CTransactionRef tx = MakeTransactionRef(mtx);
    std::string err_string;
    // This starting value is what gets reported when there is no node context or no pool, because
    // the broadcast call is then skipped.
    TransactionError error = TransactionError::MEMPOOL_ERROR;
    // The program's node always has a context with a pool; a facade without
    // one cannot broadcast and says so like a refusing pool.
    NodeContext* node = m_client_model->node().context();
    if (node && node->mempool) {
        // The fee cap is an absolute amount, the default maximum rate applied to 1000 bytes, and
        // does not grow with the size of this transaction. With wait_callback false, the window's
        // thread is not held up for validation callbacks.
        error = BroadcastTransaction(*node->mempool, RelayFunction(*node), tx, err_string,
                                     DEFAULT_MAX_RAW_TX_FEE_RATE.GetFee(1000), /*relay=*/true,
                                     /*wait_callback=*/false);
    }

    if (error == TransactionError::OK) {
        showStatus(tr("Transaction broadcast successfully! Transaction ID: %1").arg(QString::fromStdString(tx->GetHash().GetHex())),
                   StatusLevel::INFO);
    } else {
        showStatus(tr("Transaction broadcast failed: %1").arg(QString::fromStdString(TransactionErrorString(error).translated)),
                   StatusLevel::ERR);
    }
}

void PSBTOperationsDialog::copyToClipboard()
{
    const CDataStream ssTx = SerializePSBT(m_transaction_data);
    // Base64 is the usual text form of a PSBT; the bytes encoded are the same as saveTransaction
    // writes raw.
    GUIUtil::setClipboard(QString::fromStdString(EncodeBase64(ssTx.str())));
    showStatus(tr("PSBT copied to clipboard."), StatusLevel::INFO);
}

void PSBTOperationsDialog::saveTransaction()
{
    // Serialized before the file dialog opens, so the bytes written are those held when saving
    // began.
    const CDataStream ssTx = SerializePSBT(m_transaction_data);

    QString selected_filter;
    QString filename_suggestion;
    const int display_unit = m_wallet_model->getOptionsModel()->getDisplayUnit();
    bool first = true;
    // Suggests a name built from address and amount for each output: A receiving x and B receiving
    // y give "A-x-B-y.psbt". An output without an address contributes an empty part, as in "-x".
    for (const CTxOut& out : m_transaction_data.tx->vout) {
        if (!first) filename_suggestion.append(QStringLiteral("-"));
        first = false;
        filename_suggestion.append(OutputAddress(out) + QStringLiteral("-") + ValtrinUnits::format(display_unit, out.nValue));
    }
    filename_suggestion.append(QStringLiteral(".psbt"));

    const QString filename = GUIUtil::getSaveFileName(this, tr("Save Transaction Data"), filename_suggestion,
                                                      tr("Partially Signed Transaction (Binary) (*.psbt)"),
                                                      &selected_filter);
    // An empty name means the user cancelled; the status line keeps its earlier message.
    if (filename.isEmpty()) return;

    std::ofstream out{filename.toLocal8Bit().data(), std::ofstream::out | std::ofstream::binary | std::ofstream::trunc};
    // The stream's state carries any failure through to the last test. A failed open skips the
    // write, a failed write skips the explicit close, and close flushes buffered data, so an error
    // that appears only then, such as a full disk, is caught too.
    if (out) out.write(ssTx.data(), static_cast<std::streamsize>(ssTx.size()));
    if (out) out.close();
    if (!out) {
        // Never report a file as saved that was not written.
        showStatus(tr("Unable to save the PSBT to %1.").arg(filename), StatusLevel::ERR);
        return;
    }
    showStatus(tr("PSBT saved to disk."), StatusLevel::INFO);
}

// Builds the description as HTML: a line for each output, then the fee and total or a note that
// they are unavailable, then the number of unsigned inputs if there are any. The caller shows the
// result in the dialog; psbtx is not changed.
std::string PSBTOperationsDialog::renderTransaction(const PartiallySignedTransaction& psbtx)
{
    QString tx_description;
    const int display_unit = m_client_model->getOptionsModel()->getDisplayUnit();
    CAmount totalAmount = 0;
    // A sum of outputs outside the money range (each value may be up to the
    // limit) would overflow or show nonsense: then no total is given.
    bool amounts_in_range = true;
    for (const CTxOut& out : psbtx.tx->vout) {
        // An output to the wallet itself (its change) is not sent: it is
        // named as the wallet's and left out of the total.
        const bool own = m_wallet_model &&
                         m_wallet_model->wallet().txoutIsMine(CTxOutput(OutputIndex(COutPoint()), out)) != ISMINE_NO;
        // One bad value withholds the total for good, since the flag is never set back to true,
        // but the output is still listed. Testing against the remaining room keeps totalAmount at
        // or below MAX_MONEY: if the limit were 100 and the total 70, an output of 30 would be
        // added and one of 31 would clear the flag.
        if (!MoneyRange(out.nValue)) {
            amounts_in_range = false;
        } else if (!own) {
            // Both in range, so the comparison cannot overflow.
            if (out.nValue > MAX_MONEY - totalAmount) {
                amounts_in_range = false;
            } else {
                totalAmount += out.nValue;
            }
        }
        const QString amount = ValtrinUnits::formatWithUnit(display_unit, out.nValue);
        tx_description.append(own ? tr(" * Sends %1 to %2, an address of this wallet (left out of the total)")
                                        .arg(amount, OutputAddress(out))
                                  : tr(" * Sends %1 to %2").arg(amount, OutputAddress(out)));
        tx_description.append(QStringLiteral("<br>"));
    }

    const PSBTAnalysis analysis = AnalyzePSBT(psbtx);
    tx_description.append(QStringLiteral(" * "));
    // The fee is an optional value, empty when the analysis could not work it out, so it must be
    // tested before it is read below. A known fee is also withheld if an amount was out of range.
    if (!analysis.fee || !amounts_in_range) {
        // The fee and the total are unknown or not meaningful.
        tx_description.append(tr("Unable to calculate transaction fee or total transaction amount."));
    } else {
        tx_description.append(tr("Pays transaction fee: "));
        tx_description.append(ValtrinUnits::formatWithUnit(display_unit, *analysis.fee));

        // The total leaves the fee and the wallet's own outputs out.
        tx_description.append(QStringLiteral("<hr />"));
        // Repeats the total in every unit except the one on display, joined as "(=x or y)".
        QStringList alternativeUnits;
        for (const int u : ValtrinUnits::availableUnits()) {
            if (u != display_unit) alternativeUnits.append(ValtrinUnits::formatHtmlWithUnit(u, totalAmount));
        }
        tx_description.append(QStringLiteral("<b>%1</b>: <b>%2</b>")
                                  .arg(tr("Total Amount"))
                                  .arg(ValtrinUnits::formatHtmlWithUnit(display_unit, totalAmount)));
        tx_description.append(QStringLiteral("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                                  .arg(alternativeUnits.join(QStringLiteral(" ") + tr("or") + QStringLiteral(" "))));
    }

    // This line is left out when the count is zero.
    const size_t num_unsigned = CountPSBTUnsignedInputs(psbtx);
    if (num_unsigned > 0) {
        tx_description.append(QStringLiteral("<br><br>"));
        tx_description.append(tr("Transaction has %1 unsigned inputs.").arg(QString::number(num_unsigned)));
    }

    return tx_description.toStdString();
}

void PSBTOperationsDialog::showStatus(const QString& msg, StatusLevel level)
{
    m_ui->statusBar->setText(msg);
    switch (level) {
    case StatusLevel::INFO:
        m_ui->statusBar->setStyleSheet(QStringLiteral("QLabel { background-color : lightgreen }"));
        break;
    case StatusLevel::WARN:
        m_ui->statusBar->setStyleSheet(QStringLiteral("QLabel { background-color : orange }"));
        break;
    case StatusLevel::ERR:
        m_ui->statusBar->setStyleSheet(QStringLiteral("QLabel { background-color : red }"));
        break;
    }
    // Makes the label visible in case it was hidden.
    m_ui->statusBar->show();
}

// Ignores its argument and asks about m_transaction_data. Even with sign=false the fill is given
// the held PSBT to write into, so this is not a read-only query. A wallet error counts as 0, which
// showTransactionStatus words as not having the right keys.
size_t PSBTOperationsDialog::couldSignInputs(const PartiallySignedTransaction& /*psbtx*/)
{
    bool complete = false;
    size_t n_could_sign = 0;
    const TransactionError err = m_wallet_model->wallet().fillPSBT(
        SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/false, m_transaction_data, complete, &n_could_sign);
    if (err != TransactionError::OK) return 0;
    return n_could_sign;
}

void PSBTOperationsDialog::updateTransactionDisplay()
{
    // The description comes first; the status that follows is provisional, as signTransaction
    // replaces it with its own result.
    m_ui->transactionDescription->setText(QString::fromStdString(renderTransaction(m_transaction_data)));
    showTransactionStatus(m_transaction_data);
}

void PSBTOperationsDialog::showTransactionStatus(const PartiallySignedTransaction& psbtx)
{
    // Called from updateTransactionDisplay, psbtx refers to the held PSBT, so the analysis is
    // taken before couldSignInputs lets the wallet fill that same object again.
    const PSBTAnalysis analysis = AnalyzePSBT(psbtx);
    const size_t n_could_sign = couldSignInputs(psbtx);

    switch (analysis.next) {
    case PSBTRole::UPDATER:
        showStatus(tr("Transaction is missing some information about inputs."), StatusLevel::WARN);
        break;
    case PSBTRole::SIGNER: {
        QString need_sig_text = tr("Transaction still needs signature(s).");
        StatusLevel level = StatusLevel::INFO;
        // Disabled private keys are tested first, so such a wallet gets that explanation whatever
        // the count is. Otherwise 0 signable inputs warns about missing keys, and 1 or more leaves
        // the plain message at INFO level.
        if (m_wallet_model->wallet().privateKeysDisabled()) {
            need_sig_text += QStringLiteral(" ") + tr("(But this wallet cannot sign transactions.)");
            level = StatusLevel::WARN;
        } else if (n_could_sign < 1) {
            need_sig_text += QStringLiteral(" ") + tr("(But this wallet does not have the right keys.)");
            level = StatusLevel::WARN;
        }
        showStatus(need_sig_text, level);
        break;
    }
    // Both steps share one message because broadcastTransaction finalizes and extracts in a single
    // call.
    case PSBTRole::FINALIZER:
    case PSBTRole::EXTRACTOR:
        showStatus(tr("Transaction is fully signed and ready for broadcast."), StatusLevel::INFO);
        break;
    default:
        showStatus(tr("Transaction status is unknown."), StatusLevel::ERR);
        break;
    }
}
