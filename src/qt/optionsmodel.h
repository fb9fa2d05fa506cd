// The interface options: read from the interface settings store (QSettings,
// one store per chain), shown and edited through a list model (one row per
// option), and mirrored into the node's options (gArgs) by soft-setting, so
// that the command line and the configuration file win. Options the node
// reads only at start-up (proxy, prune, language) take effect at the next
// start and mark a restart as required.
#ifndef QRV_QT_OPTIONSMODEL_H_
#define QRV_QT_OPTIONSMODEL_H_

#include <amount.h>

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace interfaces {
class Node;
}

QT_BEGIN_NAMESPACE
class QSettings;
QT_END_NAMESPACE

//! Bytes in a gigabyte as the prune size counts them (decimal).
static constexpr uint64_t GB_BYTES{1000000000};

//! Prune size offered by default, in GB.
static constexpr int DEFAULT_PRUNE_TARGET_GB{2};

//! The prune size in GB as "-prune" takes it (MiB, rounded down).
static inline int64_t PruneGBtoMiB(int gb) { return int64_t(gb) * int64_t(GB_BYTES) / 1024 / 1024; }

//! The proxy an enabled proxy option starts with.
static constexpr const char* DEFAULT_GUI_PROXY_HOST = "127.0.0.1";
static constexpr int DEFAULT_GUI_PROXY_PORT = 9050;

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    //! Reads the settings store (after backing it up and resetting it to the
    //! defaults when `resetSettings`) and soft-sets the node options.
    explicit OptionsModel(QObject* parent = nullptr, bool resetSettings = false);

    enum OptionID {
        MinimizeToTray,      // bool
        HideTrayIcon,        // bool
        MinimizeOnClose,     // bool
        ProxyUse,            // bool
        ProxyIP,             // QString
        ProxyPort,           // int
        DisplayUnit,         // ValtrinUnits::Unit
        ThirdPartyTxUrls,    // QString
        Language,            // QString
        CoinControlFeatures, // bool
        ZODEFeatures,        // bool
        Prune,               // bool
        PruneSize,           // int, GB
        OptionIDRowCount,
    };

    void Init(bool resetSettings = false);
    //! Copies the store to "guisettings.ini.bak" in the chain's data
    //! directory, then clears it, keeping only the data directory; the next
    //! start shows the data-directory chooser ("fReset").
    void Reset();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    //! Stores and announces the display unit; a null variant is ignored.
    void setDisplayUnit(const QVariant& value);

    //! Stores the prune size when `gb` is positive and enables pruning
    //! exactly when it is. `force` overrides "-prune" (the user chose it just
    //! now in the data-directory chooser); otherwise it is soft-set.
    void SetPruneTargetGB(int gb, bool force = false);

    bool getMinimizeToTray() const { return fMinimizeToTray; }
    bool getMinimizeOnClose() const { return fMinimizeOnClose; }
    bool getHideTrayIcon() const { return m_show_tray_icon == false; }
    int getDisplayUnit() const { return nDisplayUnit; }
    QString getThirdPartyTxUrls() const { return strThirdPartyTxUrls; }
    bool getCoinControlFeatures() const { return fCoinControlFeatures; }
    bool getZODEFeatures() const { return fZODEFeatures; }
    //! The options the command line or the configuration file set over the
    //! stored ones, as "-name=value" separated by blanks.
    const QString& getOverriddenByCommandLine() const { return strOverriddenByCommandLine; }

    //! Whether an option changed that applies only after a restart.
    void setRestartRequired(bool fRequired);
    bool isRestartRequired() const;

    //! The node, once it exists; set exactly once.
    void setNode(interfaces::Node& node);
    interfaces::Node* node() const { return m_node; }

Q_SIGNALS:
    void displayUnitChanged(int unit);
    void coinControlFeaturesChanged(bool);
    void zodeFeaturesChanged(bool);
    void hideTrayIconChanged(bool);

private:
    void addOverriddenOption(const std::string& option);
    //! Soft-sets the node options that the stored values imply.
    void applyToArgs(QSettings& settings);

    interfaces::Node* m_node = nullptr;
    bool m_show_tray_icon = true;
    bool fMinimizeToTray = false;
    bool fMinimizeOnClose = false;
    QString language;
    int nDisplayUnit = 0;
    QString strThirdPartyTxUrls;
    bool fCoinControlFeatures = false;
    bool fZODEFeatures = true;
    QString strOverriddenByCommandLine;
};

#endif // QRV_QT_OPTIONSMODEL_H_
