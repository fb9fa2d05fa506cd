// The program's main window: its actions, menus and tool bar, the status bar
// with the connection, proxy, synchronisation and display-unit indicators,
// messages and desktop notifications, and the tray icon.
//
// The window runs in one of two modes, fixed at construction: with wallets
// (a wallet frame in the middle, wallet actions, the tab tool bar and the
// wallet selector) or without (the node window in the middle, no wallet
// entries in the menus). Everything here runs on the graphical thread; the
// node reaches the window through queued calls only.
#ifndef QRV_QT_VALTRINGUI_H_
#define QRV_QT_VALTRINGUI_H_

#include <amount.h>
#include <qt/notificator.h>

#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>
#include <memory>
#include <string>

class ClientModel;
class HelpMessageDialog;
class ModalOverlay;
class NetworkStyle;
class OptionsModel;
class PlatformStyle;
class RPCConsole;
class SendCoinsRecipient;
class UnitDisplayStatusBarControl;
class WalletController;
class WalletFrame;
class WalletModel;
enum class SynchronizationState;

namespace GUIUtil {
class ClickableLabel;
class ClickableProgressBar;
} // namespace GUIUtil

namespace interfaces {
class Handler;
class Node;
struct BlockAndHeaderTipInfo;
} // namespace interfaces

QT_BEGIN_NAMESPACE
class QAction;
class QComboBox;
class QDateTime;
class QMenu;
class QMenuBar;
class QProgressDialog;
class QToolBar;
QT_END_NAMESPACE

class ValtrinGUI : public QMainWindow
{
    Q_OBJECT

public:
    //! Default of the interface-platform option ("-uiplatform").
    static const std::string DEFAULT_UIPLATFORM;

    explicit ValtrinGUI(interfaces::Node& node, const PlatformStyle* platformStyle, const NetworkStyle* networkStyle,
                        QWidget* parent = nullptr);
    ~ValtrinGUI() override;

    /** Hands the window the node model once start-up has ended (null when
     *  shutdown begins). `tip_info` (may be null with a null model) gives the
     *  tips at the end of start-up. */
    void setClientModel(ClientModel* clientModel = nullptr, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
    /** Once, with wallets enabled. REQUIRES: not set before, non-null. */
    void setWalletController(WalletController* wallet_controller);
    WalletController* getWalletController();
    //! The open-wallet menu's entry for the wallet `name` (UTF-8): the name
    //! as shown (every "&" doubled), "[default wallet]" for the empty name.
    static QString walletMenuText(const std::string& name);

    //! Wallet support of this window, fixed at construction.
    bool enableWallet = false;

    void addWallet(WalletModel* walletModel);
    void removeWallet(WalletModel* walletModel);

    //! Whether the desktop offered a system tray when the window was made.
    bool hasTrayIcon() const { return trayIcon != nullptr; }
    //! Ends the node's message and question subscriptions; messages raised
    //! afterwards no longer reach the window.
    void unsubscribeFromCoreSignals();
    //! Whether "Mask values" is checked.
    bool isPrivacyModeActivated() const;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    interfaces::Node& m_node;
    WalletController* m_wallet_controller{nullptr};
    std::unique_ptr<interfaces::Handler> m_handler_message_box;
    std::unique_ptr<interfaces::Handler> m_handler_question;
    ClientModel* clientModel{nullptr};
    WalletFrame* walletFrame{nullptr};

    UnitDisplayStatusBarControl* unitDisplayControl{nullptr};
    QLabel* labelWalletEncryptionIcon{nullptr};
    QLabel* labelWalletHDStatusIcon{nullptr};
    GUIUtil::ClickableLabel* labelProxyIcon{nullptr};
    GUIUtil::ClickableLabel* connectionsControl{nullptr};
    GUIUtil::ClickableLabel* labelBlocksIcon{nullptr};
    QLabel* progressBarLabel{nullptr};
    GUIUtil::ClickableProgressBar* progressBar{nullptr};
    QProgressDialog* progressDialog{nullptr};

    QMenuBar* appMenuBar{nullptr};
    QToolBar* appToolBar{nullptr};
    QAction* overviewAction{nullptr};
    QAction* historyAction{nullptr};
    QAction* quitAction{nullptr};
    QAction* sendCoinsAction{nullptr};
    QAction* sendCoinsMenuAction{nullptr};
    QAction* usedSendingAddressesAction{nullptr};
    QAction* usedReceivingAddressesAction{nullptr};
    QAction* signMessageAction{nullptr};
    QAction* verifyMessageAction{nullptr};
    QAction* m_load_psbt_action{nullptr};
    QAction* m_load_psbt_clipboard_action{nullptr};
    QAction* aboutAction{nullptr};
    QAction* receiveCoinsAction{nullptr};
    QAction* receiveCoinsMenuAction{nullptr};
    QAction* optionsAction{nullptr};
    QAction* toggleHideAction{nullptr};
    QAction* encryptWalletAction{nullptr};
    QAction* backupWalletAction{nullptr};
    QAction* changePassphraseAction{nullptr};
    QAction* aboutQtAction{nullptr};
    QAction* openRPCConsoleAction{nullptr};
    QAction* openAction{nullptr};
    QAction* showHelpMessageAction{nullptr};
    QAction* m_create_wallet_action{nullptr};
    QAction* m_open_wallet_action{nullptr};
    QMenu* m_open_wallet_menu{nullptr};
    QAction* m_close_wallet_action{nullptr};
    QAction* m_close_all_wallets_action{nullptr};
    QAction* m_wallet_selector_label_action{nullptr};
    QAction* m_wallet_selector_action{nullptr};
    QAction* m_mask_values_action{nullptr};

    QLabel* m_wallet_selector_label{nullptr};
    QComboBox* m_wallet_selector{nullptr};
    //! A wallet asked to be shown before the window held it (the call came
    //! while the window was still adding it): shown once it is added.
    QPointer<WalletModel> m_wallet_to_show;

    QSystemTrayIcon* trayIcon{nullptr};
    const std::unique_ptr<QMenu> trayIconMenu;
    Notificator* notificator{nullptr};
    RPCConsole* rpcConsole{nullptr};
    //! The command-line options window, made the first time it is asked for.
    HelpMessageDialog* helpMessageDialog{nullptr};
    ModalOverlay* modalOverlay{nullptr};

    //! Block count of the last update that found the chain behind.
    int prevBlocks{0};
    //! Next frame of the synchronisation spinner (0 to 35).
    int spinnerFrame{0};

    const PlatformStyle* platformStyle;
    const NetworkStyle* const m_network_style;

    void createActions();
    void createMenuBar();
    void createToolBars();
    void createTrayIcon();
    void createTrayIconMenu();

    //! Enables or disables the wallet actions (which need an open wallet).
    void setWalletActionsEnabled(bool enabled);

    void subscribeToCoreSignals();

    void updateNetworkState();
    void updateHeadersSyncProgressLabel();
    void setEncryptionStatus(int status);
    void setHDStatus(bool privkeyDisabled, int hdEnabled);
    void updateProxyIcon();
    void updateWindowTitle();
    //! The shown wallet's display name for the title; empty for none or the default wallet.
    QString shownWalletTitle() const;

    //! Runs the options dialog on `tab` (an `OptionsDialog::Tab`).
    void openOptionsDialogWithTab(int tab);

    //! Lists the wallet directory in "Open Wallet": loaded wallets disabled,
    //! the others open on a click.
    void rebuildOpenWalletMenu();
    //! Asks for a new wallet's options and creates it.
    void createWallet();
    //! Whether wallets are enabled ("-disablewallet" not set).
    static bool walletSupportEnabled();
    //! Connects the wallet actions to the wallet frame and the controller.
    void connectWalletActions();

    //! How `message` shows a message: box title, text, box icon and
    //! notification class.
    struct MessageLook {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Notificator::Class notification;
    };
    MessageLook messageLook(const QString& title, QString message, unsigned int style) const;
    //! A new box of the window for a message (not shown; Ok when `style`
    //! names no button).
    QMessageBox* messageBox(const QString& title, const QString& message, unsigned int style,
                            const QString& detailed_message);

public:
    /** Shows a node message later, on the graphical thread, in a box without
     *  an event loop of its own (quitting the loop does not close it);
     *  callable from any thread. Until it has been shown and answered
     *  hasPendingMessages() holds: the program does not end before. */
    void postMessage(const QString& title, const QString& message, unsigned int style,
                     const QString& detailed_message);
    bool hasPendingMessages() const { return m_pending_messages > 0; }
    //! Whether `widget` is the box of a posted message still up.
    bool isPostedMessage(const QWidget* widget) const;
    //! From now on the boxes of posted messages, those up and those to come,
    //! keep nothing else from going on (the node's shutdown lets the wallets
    //! go only while no modal box is up), in front of the other windows.
    void releasePostedMessages();

private:
    //! Node messages posted and not yet answered.
    std::atomic<int> m_pending_messages{0};
    //! The boxes of posted messages that are up (graphical thread only).
    QList<QMessageBox*> m_posted_boxes;
    //! How a posted message's box blocks the other windows.
    Qt::WindowModality m_posted_modality{Qt::ApplicationModal};

Q_SIGNALS:
    //! The last posted node message was answered.
    void messagesAnswered();
    //! A payment URI was entered in the URI dialog or dropped on the window.
    void receivedURI(const QString& uri);
    //! The node window was brought up.
    void consoleShown(RPCConsole* console);
    //! "Mask values" was toggled.
    void setPrivacy(bool privacy);

public Q_SLOTS:
    void setNumConnections(int count);
    void setNetworkActive(bool network_active);
    void setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool header,
                      SynchronizationState sync_state);

    /** Shows a message box (`MODAL` in `style`) or a desktop notification.
     *  `ret` (may be null) receives whether a modal box was closed with Ok;
     *  a notification never writes it. */
    void message(const QString& title, QString message, unsigned int style, bool* ret = nullptr,
                 const QString& detailed_message = QString());

    void setCurrentWallet(WalletModel* wallet_model);
    void setCurrentWalletBySelectorIndex(int index);
    void updateWalletStatus();

    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);

    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void gotoLoadPSBT(bool from_clipboard = false);

    void openClicked();
    void optionsClicked();
    void aboutClicked();
    void showDebugWindow();
    void showDebugWindowActivateConsole();
    void showHelpMessageClicked();

    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    /** Brings the window up; with `fToggleHidden`, hides it instead when it
     *  is shown, not minimised and not covered. Nothing before the client
     *  model is set. */
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    //! Quits the event loop once the node has been asked to shut down.
    void detectShutdown();

    void showProgress(const QString& title, int nProgress);
    //! Shows the tray icon exactly when `fHideTrayIcon` is false.
    void setTrayIconVisible(bool fHideTrayIcon);
    void showModalOverlay();
};

/** The status-bar label that shows the unit amounts are displayed in; a click
 *  opens a menu of every unit, and the choice goes to the options model. */
class UnitDisplayStatusBarControl : public QLabel
{
    Q_OBJECT

public:
    explicit UnitDisplayStatusBarControl(const PlatformStyle* platformStyle);
    ~UnitDisplayStatusBarControl() override;
    //! Follows `optionsmodel`'s display unit; a null model is ignored.
    void setOptionsModel(OptionsModel* optionsmodel);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    OptionsModel* optionsModel{nullptr};
    QMenu* menu{nullptr};

    void onDisplayUnitsClicked(const QPoint& point);
    void createContextMenu();

private Q_SLOTS:
    void updateDisplayUnit(int newUnits);
    void onMenuSelection(QAction* action);
};

#endif // QRV_QT_VALTRINGUI_H_
