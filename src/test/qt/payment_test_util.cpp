/*
 * Gives the payment tests a chain on a throwaway data directory, fixed addresses and automatic
 * replies to message boxes. ChainSetup points the global arguments at one directory shared by the
 * whole process and then selects the chain. AddressOn switches the selected chain for one encoding
 * and puts the earlier one back, so a chain must already be selected when it is called.
 * ModalAnswerer works from a timer, because a modal box blocks its caller in an event loop of its
 * own.
 */
#include <test/qt/payment_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key_io.h>
#include <script/standard.h>
#include <util/system.h>

#include <QTemporaryDir>

#include <filesystem>

namespace payment_test {

namespace {

//! One data directory for the whole binary: -datadir cannot be unset once
//! forced, so it must stay a directory until the process ends.
class TestDataDir
{
public:
    TestDataDir()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qrv_payment_test_XXXXXX"));
        // The local object dies with this constructor and would take the directory along.
        dir.setAutoRemove(false);
        path = dir.path().toStdString();
    }
    ~TestDataDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& DataDir()
{
    static TestDataDir dir;
    return dir.path;
}

} // namespace

ChainSetup::ChainSetup(const std::string& chain)
{
    static const bool registered = [] {
        SetupChainParamsBaseOptions(gArgs);
        return true;
    }();
    (void)registered;
    m_datadir = DataDir();
    gArgs.ForceSetArg("-datadir", m_datadir);
    SelectParams(chain);
    // A cached path may still belong to the previous chain.
    ClearDatadirCache();
}

ChainSetup::~ChainSetup() { ClearDatadirCache(); }

std::string AddressOn(const std::string& chain, bool segwit)
{
    // Addresses are encoded for the selected chain: select `chain` for the
    // moment.
    const std::string previous = Params().NetworkIDString();
    SelectParams(chain);
    uint160 hash;
    // Bytes 1 to 20, so each chain encodes the same hash.
    for (unsigned i = 0; i < hash.size(); ++i) *(hash.begin() + i) = uint8_t(i + 1);
    const std::string address =
        segwit ? EncodeDestination(WitnessV0KeyHash(hash)) : EncodeDestination(PKHash(hash));
    SelectParams(previous);
    return address;
}

ModalAnswerer::ModalAnswerer(std::deque<QMessageBox::StandardButton> answers) : m_answers(std::move(answers))
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

void ModalAnswerer::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxes.push_back({box->windowTitle(), box->text(), box->icon()});
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    if (QAbstractButton* button = box->button(answer)) {
        button->click();
    } else {
        box->reject();
    }
}

} // namespace payment_test
