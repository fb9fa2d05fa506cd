/*
 * Builds the HTML text that describes one wallet transaction. toHTML fetches the details, status,
 * order form and block count in one call, then appends its parts in a fixed order: status and
 * date, addresses, amounts, messages, id and sizes, the order form and, with logging on, a debug
 * section. The parts share no state: they take the fetched data and return a string. Free text
 * such as labels and messages is escaped before it is joined to the markup. toHTML alone checks
 * for a missing transaction, so the parts rely on being called after that check.
 */
#include <qt/transactiondesc.h>

#include <consensus/consensus.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <logging.h>
#include <mw/consensus/Weight.h>
#include <policy/policy.h>
#include <qt/guiutil.h>
#include <qt/valtrinunits.h>
#include <script/script.h>
#include <script/standard.h>
#include <util/overflow.h>
#include <wallet/ismine.h>
#include <wallet/txrecord.h>

#include <QLatin1String>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// "<b>label:</b> value<br>"
QString Line(const QString& label, const QString& value)
{
    // Neither argument is escaped here: a caller with free text, such as a stored sender, must
    // pass it through Escape first.
    return QStringLiteral("<b>") + label + QStringLiteral(":</b> ") + value + QStringLiteral("<br>");
}

QString Amount(int unit, CAmount amount, bool plussign = false)
{
    // The result is already HTML, so it goes into the page as it is; escaping it would show the
    // markup as text. Callers pass debits as negative amounts.
    return ValtrinUnits::formatHtmlWithUnit(unit, amount, plussign, ValtrinUnits::SeparatorStyle::STANDARD);
}

QString Escape(const std::string& text, bool multi_line = false)
{
    return GUIUtil::HtmlEscape(QString::fromStdString(text), multi_line);
}

// The non-empty value of `key`, or null.
const std::string* FindValue(const interfaces::WalletValueMap& map, const char* key)
{
    const auto it = map.find(key);
    // An empty value counts as absent, so callers need only one null test. The pointer refers into
    // the map and is valid only as long as that entry is.
    if (it == map.end() || it->second.empty()) return nullptr;
    return &it->second;
}

// "label " when the wallet's address book has a non-empty label for `dest`.
QString LabelPrefix(interfaces::Wallet& wallet, const CTxDestination& dest)
{
    std::string name;
    if (wallet.getAddress(dest, &name, /*is_mine=*/nullptr, /*purpose=*/nullptr) && !name.empty()) {
        return Escape(name) + QStringLiteral(" ");
    }
    return QString();
}

// What the transaction brings the wallet: its credit and its peg-outs to
// the wallet, which the block's integrating transaction pays out and which
// the wallet's credit of this transaction leaves out.
CAmount Credit(const interfaces::WalletTx& wtx)
{
    CAmount credit = wtx.credit;
    // The two vectors run in parallel, and a peg-out beyond the shorter one counts as not the
    // wallet's. A credit of 2 with one own peg-out of 3 gives 5; a sum out of range stops at the
    // limit instead of overflowing.
    for (size_t i = 0; i < wtx.pegouts.size() && i < wtx.pegout_is_mine.size(); ++i) {
        if (wtx.pegout_is_mine[i] != ISMINE_NO) credit = SaturatingAdd(credit, wtx.pegouts[i].GetAmount());
    }
    return credit;
}

// A peg-in or a peg-out: the transaction moves coins between the two
// layers, so an output of the wallet other than change is what it paid.
bool MovesBetweenLayers(const interfaces::WalletTx& wtx)
{
    if (!wtx.pegouts.empty()) return true;
    return std::any_of(wtx.tx->vout.begin(), wtx.tx->vout.end(),
                       [](const CTxOut& txout) { return txout.scriptPubKey.IsZODEPegin(); });
}

} // namespace

// Finds the name by searching the raw request for byte patterns, without parsing it or checking
// the certificate, so the result is fit for display only. On false, merchant is left as it was.
bool GetPaymentRequestMerchant(const std::string& pr, QString& merchant)
{
    // The certificate type field (key 2, length, text) of the request.
    static const std::string sha256_type("\x12\x0bx509+sha256", 13);
    static const std::string sha1_type("\x12\x09x509+sha1", 11);
    if (pr.find(sha256_type) == std::string::npos && pr.find(sha1_type) == std::string::npos) return false;

    // The X.509 common-name attribute type: the first names the issuer,
    // the next the subject.
    static const std::string common_name("\x06\x03\x55\x04\x03", 5);
    const size_t issuer = pr.find(common_name);
    if (issuer == std::string::npos) return false;
    // The search starts after the first match, or the same issuer entry would be found again.
    const size_t subject = pr.find(common_name, issuer + common_name.size());
    if (subject == std::string::npos) return false;

    // A UTF8String or PrintableString in the short form of a DER length
    // (below 0x80); a name that runs past the stored bytes is no name.
    const size_t pos = subject + common_name.size();
    // The type and length bytes must both lie inside the string; this check also keeps the
    // subtraction below from wrapping.
    if (pos + 2 > pr.size()) return false;
    const auto string_type = static_cast<unsigned char>(pr[pos]);
    if (string_type != 0x0C && string_type != 0x13) return false;
    const auto length = static_cast<unsigned char>(pr[pos + 1]);
    // With pos = 100 and a length of 12 the name fills bytes 102 to 113, so the request must have
    // at least 114 bytes.
    if (length >= 0x80 || pr.size() - (pos + 2) < length) return false;
    merchant = QString::fromUtf8(pr.data() + pos + 2, length);
    return true;
}

QString TransactionDesc::FormatTxStatus(const interfaces::WalletTx& wtx, const interfaces::WalletTxStatus& status,
                                        bool inMempool, int numBlocks)
{
    // Tested before the depth, so a transaction that is still locked is described by its lock time
    // and not as merely unconfirmed.
    if (!status.is_final) {
        if (wtx.tx->nLockTime < LOCKTIME_THRESHOLD) {
            // Below the threshold the lock time is a block height: 1005 at a block count of 1000
            // gives 5 blocks. The subtraction is done in 64 bits, so it can't wrap as an unsigned
            // one would.
            return tr("Open for %n more block(s)", "", static_cast<int>(int64_t{wtx.tx->nLockTime} - numBlocks));
        }
        // From the threshold on, the lock time is a Unix time in seconds.
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(int64_t{wtx.tx->nLockTime}));
    }
    const int nDepth = status.depth_in_main_chain;
    // A negative depth counts the confirmations of the conflicting transaction: -3 is shown as 3.
    if (nDepth < 0) return tr("conflicted with a transaction with %1 confirmations").arg(-nDepth);
    if (nDepth == 0) {
        QString s = tr("0/unconfirmed, %1").arg(inMempool ? tr("in memory pool") : tr("not in memory pool"));
        if (status.is_abandoned) s += QStringLiteral(", ") + tr("abandoned");
        return s;
    }
    // Depths 1 to 5 are still labelled unconfirmed; from 6 on the plain count is shown.
    if (nDepth < 6) return tr("%1/unconfirmed").arg(nDepth);
    return tr("%1 confirmations").arg(nDepth);
}

QString TransactionDesc::toHTML_Addresses(interfaces::Wallet& wallet, const interfaces::WalletTx& wtx,
                                          WalletTxRecord* rec)
{
    QString strHTML;
    // Uses Credit, as toHTML_Amounts does, so that both parts agree on whether the transaction is
    // a gain.
    const CAmount nNet = Credit(wtx) - wtx.debit;

    // The first case that fits wins: a generated transaction shows no sender, and a stored "from"
    // text takes the place of the receiving address.
    if (wtx.is_coinbase) {
        strHTML += Line(tr("Source"), tr("Generated"));
    } else if (const std::string* from = FindValue(wtx.value_map, "from")) {
        strHTML += Line(tr("From"), Escape(*from));
    } else if (nNet > 0) {
        // Credit: the address of ours that received it.
        const CTxDestination address = DecodeDestination(rec->address);
        std::string name;
        isminetype ismine;
        // An address that doesn't decode, or for which getAddress returns false, adds no lines at
        // all. name and ismine are read only after getAddress has returned true.
        if (IsValidDestination(address) && wallet.getAddress(address, &name, &ismine, /*purpose=*/nullptr)) {
            strHTML += Line(tr("From"), tr("unknown"));
            strHTML += QStringLiteral("<b>") + tr("To") + QStringLiteral(":</b> ");
            strHTML += Escape(rec->address);
            const QString addressOwned = ismine == ISMINE_SPENDABLE ? tr("own address") : tr("watch-only");
            if (!name.empty()) {
                strHTML += QStringLiteral(" (") + addressOwned + QStringLiteral(", ") + tr("label") +
                           QStringLiteral(": ") + Escape(name) + QStringLiteral(")");
            } else {
                strHTML += QStringLiteral(" (") + addressOwned + QStringLiteral(")");
            }
            strHTML += QStringLiteral("<br>");
        }
    }

    // A payment to an address typed by the user.
    if (const std::string* to = FindValue(wtx.value_map, "to")) {
        // Independent of the cases above, so it can follow any of them. When this value is
        // present, toHTML_Amounts leaves out the address lines of the outputs, which would repeat
        // it.
        strHTML += QStringLiteral("<b>") + tr("To") + QStringLiteral(":</b> ");
        const CTxDestination dest = DecodeDestination(*to);
        strHTML += LabelPrefix(wallet, dest);
        strHTML += Escape(*to) + QStringLiteral("<br>");
    }
    return strHTML;
}

QString TransactionDesc::ToLine(interfaces::Wallet& wallet, const CTxDestination& dest, const std::string& address,
                                isminetype toSelf)
{
    QString strHTML = QStringLiteral("<b>") + tr("To") + QStringLiteral(":</b> ");
    strHTML += LabelPrefix(wallet, dest);
    strHTML += Escape(address);
    // Spendable is compared as a whole value and watch-only as a flag; an address that isn't the
    // wallet's gets no suffix.
    if (toSelf == ISMINE_SPENDABLE) {
        strHTML += QStringLiteral(" (own address)");
    } else if (toSelf & ISMINE_WATCH_ONLY) {
        strHTML += QStringLiteral(" (watch-only)");
    }
    return strHTML + QStringLiteral("<br>");
}

QString TransactionDesc::toHTML_Amounts(interfaces::Wallet& wallet, const interfaces::WalletTx& wtx,
                                        const interfaces::WalletTxStatus& status, int unit)
{
    QString strHTML;
    const CAmount nCredit = Credit(wtx);
    const CAmount nDebit = wtx.debit;
    const CAmount nNet = nCredit - nDebit;

    // While a reward matures the wallet's credit for it is 0, so its value is summed from the
    // outputs instead. The net amount at the end still uses the zero credit and doesn't include
    // this sum.
    if (status.blocks_to_maturity > 0 && nCredit == 0) {
        // Immature coinbase or integrating transaction.
        CAmount nUnmatured = 0;
        for (const interfaces::WalletTxOut& output : wtx.outputs) {
            nUnmatured += wallet.getCredit(output.txout, ISMINE_ALL);
        }
        strHTML += QStringLiteral("<b>") + tr("Credit") + QStringLiteral(":</b> ");
        // Outside the main chain there is no maturity to count down to, so the amount is left out
        // as well.
        if (status.is_in_main_chain) {
            strHTML += Amount(unit, nUnmatured) + QStringLiteral(" (") +
                       tr("matures in %n more block(s)", "", status.blocks_to_maturity) + QStringLiteral(")");
        } else {
            strHTML += QStringLiteral("(") + tr("not accepted") + QStringLiteral(")");
        }
        strHTML += QStringLiteral("<br>");
    } else if (nNet > 0) {
        // A gain is shown as one difference: a credit of 5 and a debit of 2 give a single line of
        // 3.
        strHTML += Line(tr("Credit"), Amount(unit, nNet));
    } else {
        isminetype fAllFromMe = ISMINE_SPENDABLE;
        // The minimum is the weakest ownership among the inputs: one foreign input gives
        // ISMINE_NO, and one that is only watched gives watch-only. With an empty list the value
        // stays spendable.
        for (const isminetype mine : wtx.txin_is_mine) fAllFromMe = std::min(fAllFromMe, mine);
        isminetype fAllToMe = ISMINE_SPENDABLE;
        for (const isminetype mine : wtx.txout_is_mine) fAllToMe = std::min(fAllToMe, mine);
        // Peg-outs count like outputs, so a single one to somebody else means that not everything
        // came back to the wallet.
        for (const isminetype mine : wtx.pegout_is_mine) fAllToMe = std::min(fAllToMe, mine);

        if (fAllFromMe) {
            if (fAllFromMe & ISMINE_WATCH_ONLY) strHTML += Line(tr("From"), tr("watch-only"));

            // Debit
            const bool has_to = FindValue(wtx.value_map, "to") != nullptr;
            // What a peg-in or peg-out of the wallet's own paid is shown as
            // paid and received, in place of the totals of a payment to self.
            const bool moves_layers = MovesBetweenLayers(wtx);
            for (size_t i = 0; i < wtx.outputs.size(); ++i) {
                const interfaces::WalletTxOut& output = wtx.outputs[i];
                const isminetype toSelf = i < wtx.txout_is_mine.size() ? wtx.txout_is_mine[i] : ISMINE_NO;
                // Change back to the wallet in a transaction it signed.
                if (toSelf == ISMINE_SPENDABLE && fAllFromMe == ISMINE_SPENDABLE &&
                    (!moves_layers || wallet.isChange(output.txout))) {
                    // When nothing crosses the layers, the wallet's own outputs are all skipped,
                    // so a pure payment to self gets no lines here and is summed up below. When
                    // something does, only change is skipped.
                    continue;
                }

                CTxDestination address;
                if (!has_to && output.address.ExtractDestination(address)) {
                    strHTML += ToLine(wallet, address, output.address.Encode(), toSelf);
                }
                strHTML += Line(tr("Debit"), Amount(unit, -output.nValue));
                // An own output that gets this far is both paid and received: a value of 3 gives a
                // debit of -3 and a credit of 3.
                if (toSelf) strHTML += Line(tr("Credit"), Amount(unit, output.nValue));
            }

            for (size_t i = 0; i < wtx.pegouts.size(); ++i) {
                const PegOutCoin& pegout = wtx.pegouts[i];
                // A peg-out moves coins between the layers: shown also
                // when it pays the wallet.
                const isminetype toSelf = i < wtx.pegout_is_mine.size() ? wtx.pegout_is_mine[i] : ISMINE_NO;

                CTxDestination address;
                // has_to isn't asked here, so a peg-out's address is shown even when
                // toHTML_Addresses has printed a stored "to" text.
                if (ExtractDestination(pegout.GetScriptPubKey(), address)) {
                    strHTML += ToLine(wallet, address, EncodeDestination(address), toSelf);
                }
                strHTML += Line(tr("Debit"), Amount(unit, -pegout.GetAmount()));
                if (toSelf) strHTML += Line(tr("Credit"), Amount(unit, pegout.GetAmount()));
            }

            if (fAllToMe && !moves_layers) {
                // Payment to self
                const CAmount nChange = wtx.change;
                // With a credit of 10 and change of 4 the wallet paid itself 6: total debit -6,
                // total credit 6. The fee isn't part of these and has its own line.
                const CAmount nValue = nCredit - nChange;
                strHTML += Line(tr("Credit"), Amount(unit, nCredit));
                strHTML += Line(tr("Change"), Amount(unit, nChange));
                strHTML += Line(tr("Total debit"), Amount(unit, -nValue));
                strHTML += Line(tr("Total credit"), Amount(unit, nValue));
            }

            if (wtx.fee > 0) strHTML += Line(tr("Transaction fee"), Amount(unit, -wtx.fee));
        } else {
            // Mixed debit transaction
            for (size_t i = 0; i < wtx.inputs.size(); ++i) {
                // At least one input is foreign in this branch, so no recipient or fee is worked
                // out; the wallet's own entries are listed and the others passed over.
                if (i < wtx.txin_is_mine.size() && wtx.txin_is_mine[i]) {
                    strHTML += Line(tr("Debit"), Amount(unit, -wallet.getDebit(wtx.inputs[i], ISMINE_ALL)));
                }
            }
            for (size_t i = 0; i < wtx.outputs.size(); ++i) {
                if (i < wtx.txout_is_mine.size() && wtx.txout_is_mine[i]) {
                    strHTML += Line(tr("Credit"), Amount(unit, wallet.getCredit(wtx.outputs[i].txout, ISMINE_ALL)));
                }
            }
            for (size_t i = 0; i < wtx.pegouts.size(); ++i) {
                if (i < wtx.pegout_is_mine.size() && wtx.pegout_is_mine[i]) {
                    strHTML += Line(tr("Credit"), Amount(unit, wtx.pegouts[i].GetAmount()));
                }
            }
        }
    }

    // Taken from the totals and not from the lines above: a debit of 10 and a credit of 6 give -4,
    // which includes the fee.
    strHTML += Line(tr("Net amount"), Amount(unit, nNet, /*plussign=*/true));
    return strHTML;
}

QString TransactionDesc::toHTML_OrderForm(const interfaces::WalletOrderForm& orderForm)
{
    QString strHTML;
    for (const std::pair<std::string, std::string>& r : orderForm) {
        // Keys are matched exactly and other entries are ignored. Repeated messages are all shown,
        // in their stored order.
        if (r.first == "Message") {
            strHTML += QStringLiteral("<br><b>") + tr("Message") + QStringLiteral(":</b><br>") +
                       Escape(r.second, true) + QStringLiteral("<br>");
        } else if (r.first == "PaymentRequest") {
            QString merchant;
            if (GetPaymentRequestMerchant(r.second, merchant)) {
                // Added before the escaping below, which has to cover the name because it comes
                // from raw bytes of the request.
                merchant += tr(" (Certificate was not verified)");
                strHTML += QStringLiteral("<b>") + tr("Merchant") + QStringLiteral(":</b> ") +
                           GUIUtil::HtmlEscape(merchant) + QStringLiteral("<br>");
            }
        }
    }
    return strHTML;
}

QString TransactionDesc::toHTML_Debug(interfaces::Node& node, interfaces::Wallet& wallet,
                                      const interfaces::WalletTx& wtx, WalletTxRecord* rec, int unit)
{
    QString strHTML = QStringLiteral("<hr><br>") + tr("Debug information") + QStringLiteral("<br><br>");
    for (const CTxInput& txin : wtx.inputs) {
        // Ownership is asked of the wallet here, not read from the lists in wtx that
        // toHTML_Amounts uses.
        if (wallet.txinIsMine(txin)) {
            strHTML += Line(tr("Debit"), Amount(unit, -wallet.getDebit(txin, ISMINE_ALL)));
        }
    }
    for (const interfaces::WalletTxOut& output : wtx.outputs) {
        if (wallet.txoutIsMine(output.txout)) {
            strHTML += Line(tr("Credit"), Amount(unit, wallet.getCredit(output.txout, ISMINE_ALL)));
        }
    }

    strHTML += QStringLiteral("<br><b>") + tr("Transaction") + QStringLiteral(":</b><br>");
    strHTML += Escape(rec->GetTxString(), true);

    // Prints both flags even for foreign entries, which show false twice.
    const auto mine_flags = [](isminetype mine) {
        return QStringLiteral(" IsMine=") + ((mine & ISMINE_SPENDABLE) ? tr("true") : tr("false")) +
               QStringLiteral(" IsWatchOnly=") + ((mine & ISMINE_WATCH_ONLY) ? tr("true") : tr("false"));
    };

    strHTML += QStringLiteral("<br><b>") + tr("Inputs") + QStringLiteral(":</b>") + QStringLiteral("<ul>");
    for (const CTxInput& txin : wtx.inputs) {
        strHTML += QStringLiteral("<li>");
        CTxOutput prevout;
        // An output that is already spent isn't among the unspent ones, so such an input may list
        // nothing but its ownership flags.
        bool found = node.getUnspentOutput(txin.GetIndex(), prevout);
        if (!found && txin.IsZODE()) {
            // This kind of input can be turned into an output by itself, so its amount is shown
            // even when the node doesn't find it.
            prevout = CTxOutput(txin.ToZODE());
            found = true;
        }
        if (found) {
            CTxDestination address;
            if (wallet.extractOutputDestination(prevout, address)) {
                strHTML += LabelPrefix(wallet, address);
                strHTML += QString::fromStdString(EncodeDestination(address));
            }
            strHTML += QStringLiteral(" ") + tr("Amount") + QStringLiteral("=") + Amount(unit, wallet.getValue(prevout));
        }
        strHTML += mine_flags(wallet.txinIsMine(txin)) + QStringLiteral("</li>");
    }
    strHTML += QStringLiteral("</ul>");

    strHTML += QStringLiteral("<br><b>") + tr("Outputs") + QStringLiteral(":</b>") + QStringLiteral("<ul>");
    for (const interfaces::WalletTxOut& output : wtx.outputs) {
        strHTML += QStringLiteral("<li>");
        CTxDestination address;
        // An output without an extractable address still gets its amount and flags.
        if (output.address.ExtractDestination(address)) {
            strHTML += LabelPrefix(wallet, address);
            strHTML += QString::fromStdString(EncodeDestination(address));
        }
        strHTML += QStringLiteral(" ") + tr("Amount") + QStringLiteral("=") + Amount(unit, wallet.getValue(output.txout));
        strHTML += mine_flags(wallet.txoutIsMine(output.txout)) + QStringLiteral("</li>");
    }
    strHTML += QStringLiteral("</ul>");
    return strHTML;
}

QString TransactionDesc::toHTML(interfaces::Node& node, interfaces::Wallet& wallet, WalletTxRecord* rec, int unit)
{
    int numBlocks = 0;
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm orderForm;
    bool inMempool = false;
    // rec is dereferenced here and must not be null. The call also fills status, orderForm,
    // inMempool and numBlocks, so nothing may read those before it.
    const interfaces::WalletTx wtx = wallet.getWalletTxDetails(rec->GetTxHash(), status, orderForm, inMempool, numBlocks);

    QString strHTML;
    strHTML.reserve(4000);
    strHTML += QStringLiteral("<html><font face='verdana, arial, helvetica, sans-serif'>");

    // A transaction the wallet no longer holds: nothing but its id can be
    // told.
    if (!wtx.tx) {
        // The code after this branch reads wtx.tx, so the return has to stay ahead of it. It
        // leaves early and must close the opening tags itself.
        strHTML += Line(tr("Transaction ID"), QString::fromStdString(rec->GetTxHash().ToString()));
        strHTML += QStringLiteral("</font></html>");
        return strHTML;
    }

    strHTML += Line(tr("Status"), FormatTxStatus(wtx, status, inMempool, numBlocks));
    // A time of 0 keeps the line but leaves the date empty, where formatting it would give a date
    // in 1970.
    strHTML += Line(tr("Date"), wtx.time ? GUIUtil::dateTimeStr(wtx.time) : QString());
    strHTML += toHTML_Addresses(wallet, wtx, rec);
    strHTML += toHTML_Amounts(wallet, wtx, status, unit);

    // Message
    if (const std::string* message = FindValue(wtx.value_map, "message")) {
        strHTML += QStringLiteral("<br><b>") + tr("Message") + QStringLiteral(":</b><br>") + Escape(*message, true) +
                   QStringLiteral("<br>");
    }
    if (const std::string* comment = FindValue(wtx.value_map, "comment")) {
        strHTML += QStringLiteral("<br><b>") + tr("Comment") + QStringLiteral(":</b><br>") + Escape(*comment, true) +
                   QStringLiteral("<br>");
    }

    strHTML += Line(tr("Transaction ID"), QString::fromStdString(rec->GetTxHash().ToString()));
    // A transaction with both lists empty gets no size lines; the weight below has its own test
    // and can still appear.
    if (!wtx.tx->vin.empty() || !wtx.tx->vout.empty()) {
        strHTML += QStringLiteral("<b>") + tr("Transaction total size") + QStringLiteral(":</b> ") +
                   QString::number(wtx.tx->GetTotalSize()) + QStringLiteral(" bytes<br>");
        strHTML += QStringLiteral("<b>") + tr("Transaction virtual size") + QStringLiteral(":</b> ") +
                   QString::number(GetVirtualTransactionSize(*wtx.tx, 0, 0)) + QStringLiteral(" bytes<br>");
    }
    if (wtx.tx->HasZODETx()) {
        strHTML += Line(tr("Transaction ZODE weight"),
                        QString::number(Weight::Calculate(wtx.tx->zode_tx.m_transaction->GetBody())));
    }
    strHTML += Line(tr("Component index"), QString::fromStdString(rec->GetComponentIndex()));

    strHTML += toHTML_OrderForm(orderForm);

    if (wtx.is_coinbase) {
        // One more than the constant: if COINBASE_MATURITY were 100, the text would say 101
        // blocks.
        const quint32 numBlocksToMaturity = COINBASE_MATURITY + 1;
        strHTML += QStringLiteral("<br>") +
                   tr("Generated coins must mature %1 blocks before they can be spent. When you generated this block, it "
                      "was broadcast to the network to be added to the block chain. If it fails to get into the chain, "
                      "its state will change to \"not accepted\" and it won't be spendable. This may occasionally "
                      "happen if another node generates a block within a few seconds of yours.")
                       .arg(QString::number(numBlocksToMaturity)) +
                   QStringLiteral("<br>");
    }

    // Debug view
    if (node.getLogCategories() != BCLog::NONE) strHTML += toHTML_Debug(node, wallet, wtx, rec, unit);

    // Closes the tags opened at the top. The parts in between close their own lists and bold text,
    // so a new part must do the same.
    strHTML += QStringLiteral("</font></html>");
    return strHTML;
}
