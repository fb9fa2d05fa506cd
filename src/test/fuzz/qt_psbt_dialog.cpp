// Fuzz target: arbitrary bytes as a PSBT handed to the PSBT operations
// dialog, over a stub wallet whose answers the first input byte chooses.
// Decoding either refuses the bytes or the dialog renders a summary, a
// status and a suggested file name without crashing; a total is shown only
// for outputs whose sum lies within the money range, and the suggested file
// name always ends in ".psbt".
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <amount.h>
#include <chainparams.h>
#include <interfaces/handler.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/qt_leak_suppressions.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/walletmodel.h>
#include <test/fuzz/fuzz_util.h>
#include <test/qt/fake_node.h>
#include <test/qt/forwarding_wallet.h>
#include <wallet/txrecord.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QLabel>
#include <QTextEdit>

namespace {

//! Answers only what the wallet model and the dialog ask; the fill does
//! what the control byte says instead of signing.
class StubWallet : public walletmodel_test::ForwardingWallet
{
public:
    StubWallet() : ForwardingWallet(nullptr) {}
    uint8_t control{0};

    TransactionError fillPSBT(int, bool sign, bool, PartiallySignedTransaction&, bool& complete,
                              size_t* n_signed) override
    {
        if (control & 1) return TransactionError::INVALID_PSBT;
        complete = control & 2;
        if (n_signed) *n_signed = sign ? (control >> 4) & 3 : (control >> 6) & 3;
        return TransactionError::OK;
    }
    bool privateKeysDisabled() override { return control & 4; }
    //! Every output the wallet's own, or none: the summary's two kinds of line.
    isminetype txoutIsMine(const CTxOutput&) override { return control & 8 ? ISMINE_SPENDABLE : ISMINE_NO; }
    bool haveWatchOnly() override { return false; }
    bool isCrypted() override { return false; }
    bool isLocked() override { return false; }
    std::vector<WalletAddress> getAddresses() override { return {}; }
    std::vector<WalletTxRecord> getWalletTxs() override { return {}; }
    std::vector<std::string> getDestValues(const std::string&) override { return {}; }
    std::string getWalletName() override { return "fuzz"; }

    std::unique_ptr<Handler> handleUnload(UnloadFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleShowProgress(ShowProgressFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleWatchOnlyChanged(WatchOnlyChangedFn) override { return NoHandler(); }
    std::unique_ptr<Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn) override { return NoHandler(); }

private:
    static std::unique_ptr<Handler> NoHandler() { return interfaces::MakeHandler([] {}); }
};

struct Harness {
    QApplication* app;
    qt_test::FakeNode node;
    OptionsModel* options;
    ClientModel* client;
    StubWallet* stub;
    WalletModel* model;
    QString suggested;
};

Harness& Setup()
{
    static Harness* const h = [] {
        // Addresses are encoded for the selected network.
        SelectParams(CBaseChainParams::REGTEST);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_qt_psbt_dialog";
        static char* argv[] = {name, nullptr};
        auto* harness = new Harness;
        harness->app = new QApplication(argc, argv);
        // The options read and write settings: keep them out of the user's.
        const QString settings = QString::fromStdString(fuzz::ProcessTempDir("qrv_fuzz_qt_psbt_dialog").string());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
        harness->options = new OptionsModel();
        harness->client = new ClientModel(harness->node, harness->options);
        auto stub = std::make_unique<StubWallet>();
        harness->stub = stub.get();
        harness->model = new WalletModel(std::move(stub), *harness->client, nullptr);
        // Every save is cancelled: only the suggested name is kept.
        GUIUtil::SetFileDialogForTesting([harness](bool, QWidget*, const QString&, const QString& dir, const QString&,
                                                   QString*) {
            harness->suggested = dir;
            return QString();
        });
        return harness;
    }();
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Harness& h = Setup();
    h.stub->control = data[0];

    PartiallySignedTransaction psbtx;
    std::string error;
    if (!DecodeRawPSBT(psbtx, std::string(reinterpret_cast<const char*>(data + 1), size - 1), error)) return 0;

    PSBTOperationsDialog dlg(nullptr, h.model, h.client);
    dlg.openWithPSBT(psbtx);
    dlg.signTransaction();
    dlg.broadcastTransaction();
    h.suggested.clear();
    dlg.saveTransaction();

    if (!h.suggested.endsWith(QStringLiteral(".psbt"))) std::abort();
    if (dlg.findChild<QLabel*>(QStringLiteral("statusBar"))->text().isEmpty()) std::abort();

    const QString summary = dlg.findChild<QTextEdit*>(QStringLiteral("transactionDescription"))->toPlainText();
    if (summary.contains(QStringLiteral("Total Amount"))) {
        CAmount total = 0;
        for (const CTxOut& out : psbtx.tx->vout) {
            if (!MoneyRange(out.nValue) || out.nValue > MAX_MONEY - total) std::abort();
            total += out.nValue;
        }
    }
    return 0;
}
