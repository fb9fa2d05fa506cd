// Constants shared by the windows, pages and models of the graphical
// program: sizes, timings, colours and the names under which its settings
// are stored.
#ifndef QRV_QT_GUICONSTANTS_H
#define QRV_QT_GUICONSTANTS_H

#include <chrono>
#include <cstdint>

//! The package name shown in titles, boxes and texts ("%1" in many texts).
static constexpr const char* PACKAGE_NAME = "Quorvalenton Core";

//! Milliseconds between polls of a model's cheap state (balances, traffic).
static constexpr int MODEL_UPDATE_DELAY = 250;
static constexpr std::chrono::milliseconds MODEL_UPDATE_INTERVAL{MODEL_UPDATE_DELAY};

//! A block older than this many seconds counts as behind: the status bar
//! shows the progress bar and the time behind.
static constexpr int64_t MAX_BLOCK_TIME_GAP = 5400;

//! Headers estimated missing before the header-sync percentage is shown.
static constexpr int HEADER_HEIGHT_DELTA_SYNC = 24;

//! Side in pixels of every status-bar icon.
static constexpr int STATUSBAR_ICONSIZE = 16;

//! Frames of the synchronisation spinner (":/animation/spinner-000" ...).
static constexpr int SPINNER_FRAMES = 36;

//! The splash shows by default.
static constexpr bool DEFAULT_SPLASHSCREEN = true;

//! Colours (RGB) of amounts and history rows.
#define COLOR_UNCONFIRMED QColor(128, 128, 128)
#define COLOR_NEGATIVE QColor(255, 0, 0)
#define COLOR_BAREADDRESS QColor(140, 140, 140)
#define COLOR_TX_STATUS_OPENUNTILDATE QColor(64, 64, 255)
#define COLOR_TX_STATUS_DANGER QColor(200, 100, 100)
#define COLOR_BLACK QColor(0, 0, 0)

//! Plain tool tips longer than this many characters are word-wrapped.
static constexpr int TOOLTIP_WRAP_THRESHOLD = 80;

//! Longest payment URI, in characters, that is turned into a QR code.
static constexpr int MAX_URI_LENGTH = 255;

//! Side of a painted QR code; space for its caption; margin beside it.
static constexpr int QR_IMAGE_SIZE = 300;
static constexpr int QR_IMAGE_TEXT_MARGIN = 10;
static constexpr int QR_IMAGE_MARGIN = 20;

//! Where the settings store lives: the organisation and, per network, the
//! application name. Signet runs on the test network's parameters and
//! shares its store.
#define QAPP_ORG_NAME "Quorvalenton"
#define QAPP_ORG_DOMAIN "quorvalenton.org"
#define QAPP_APP_NAME_DEFAULT "Quorvalenton-Qt"
#define QAPP_APP_NAME_TESTNET "Pellarin-Qt-testnet"
#define QAPP_APP_NAME_SIGNET "Pellarin-Qt-testnet"
#define QAPP_APP_NAME_REGTEST "Quorvalenton-Qt-regtest"

//! The payment-URI scheme, with its colon.
#define VALTRIN_URI_SCHEME "quorvalenton:"

#endif // QRV_QT_GUICONSTANTS_H
