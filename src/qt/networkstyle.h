// What tells the networks apart on screen: the application name under
// which each network's interface settings are stored, the icons and the
// window-title suffix.
#ifndef QRV_QT_NETWORKSTYLE_H
#define QRV_QT_NETWORKSTYLE_H

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

class NetworkStyle
{
public:
    //! A new style for "main", "test", "signet" or "regtest"; null for any
    //! other identifier. The caller owns it.
    static const NetworkStyle* instantiate(const std::string& networkId);

    //! The application name of the settings store: "Quorvalenton-Qt",
    //! "Pellarin-Qt-testnet" (test and signet), "Quorvalenton-Qt-regtest".
    const QString& getAppName() const { return appName; }
    const QIcon& getAppIcon() const { return appIcon; }
    const QIcon& getTrayAndWindowIcon() const { return trayAndWindowIcon; }
    //! The window-title suffix; empty on the main network.
    const QString& getTitleAddText() const { return titleAddText; }

private:
    NetworkStyle(const QString& appName, const QString& iconName, const char* titleAddText);

    QString appName;
    QIcon appIcon;
    QIcon trayAndWindowIcon;
    QString titleAddText;
};

#endif // QRV_QT_NETWORKSTYLE_H
