/*
 * Looks up a network identifier in a fixed table and builds the matching style, translating the
 * title suffix on the way.
 */
#include <qt/networkstyle.h>

#include <qt/guiconstants.h>

#include <QApplication>

#include <array>

namespace {

struct NetworkStyleDef {
    const char* networkId;
    const char* appName;
    const char* iconName;
    // Holds the untranslated source text: the table is built at compile time, so translation waits
    // for the constructor, which must use the same "SplashScreen" context as the table's markers.
    const char* titleAddText;
};

// Each network has its own icon (drawn in its own colour) so that windows of
// several networks are told apart at a glance.
constexpr std::array<NetworkStyleDef, 4> network_styles{{
    {"main", QAPP_APP_NAME_DEFAULT, ":/icons/quorvalenton", ""},
    {"test", QAPP_APP_NAME_TESTNET, ":/icons/quorvalenton_testnet", QT_TRANSLATE_NOOP("SplashScreen", "[testnet]")},
    {"signet", QAPP_APP_NAME_SIGNET, ":/icons/quorvalenton_signet", QT_TRANSLATE_NOOP("SplashScreen", "[signet]")},
    {"regtest", QAPP_APP_NAME_REGTEST, ":/icons/quorvalenton_regtest", QT_TRANSLATE_NOOP("SplashScreen", "[regtest]")},
}};

} // namespace

// Without an application object there is no translator to ask, and the suffix stays in its source
// language.
NetworkStyle::NetworkStyle(const QString& _appName, const QString& iconName, const char* _titleAddText)
    : appName(_appName),
      appIcon(iconName),
      trayAndWindowIcon(iconName),
      titleAddText(qApp ? qApp->translate("SplashScreen", _titleAddText) : QString::fromUtf8(_titleAddText))
{
}

const NetworkStyle* NetworkStyle::instantiate(const std::string& networkId)
{
    for (const NetworkStyleDef& def : network_styles) {
        // Compares the characters, not the pointers, and is case-sensitive.
        if (networkId == def.networkId) {
            return new NetworkStyle(QString::fromUtf8(def.appName), QString::fromUtf8(def.iconName), def.titleAddText);
        }
    }
    return nullptr;
}
