// Helpers of the payment tests: a chain and data directory of their own, test
// addresses of each network, and an answerer for modal message boxes.
#ifndef QRV_TEST_QT_PAYMENT_TEST_UTIL_H_
#define QRV_TEST_QT_PAYMENT_TEST_UTIL_H_

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace payment_test {

//! Selects `chain`, points -datadir at the binary's temporary directory
//! (removed at exit) and registers the chain options (once per process). The
//! chain stays selected.
class ChainSetup
{
public:
    explicit ChainSetup(const std::string& chain);
    ~ChainSetup();
    const std::string& datadir() const { return m_datadir; }

private:
    std::string m_datadir;
};

//! The address of a fixed key hash on `chain` ("main", "test", "regtest"):
//! a Base58 key-hash address or, with `segwit`, a bech32 one.
std::string AddressOn(const std::string& chain, bool segwit = false);

//! Answers every modal message box that comes up while it lives, with the
//! buttons queued (Ok once the queue is empty), and records what they said.
class ModalAnswerer : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit ModalAnswerer(std::deque<QMessageBox::StandardButton> answers = {});
    std::vector<Box> boxes;

private:
    void poll();
    std::deque<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};

} // namespace payment_test

#endif // QRV_TEST_QT_PAYMENT_TEST_UTIL_H_
