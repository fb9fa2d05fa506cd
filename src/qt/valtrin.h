// The graphical program's application object and its start-up worker.
//
// `ValtrinApplication` is the program's QApplication. GuiMain drives it in a
// fixed order: platform style, payment server, options model, splash, node
// facade, hidden main window, base initialisation; then the node's main
// start-up runs on the thread "qt-init" (the worker `ValtrinCore`) while the
// first event loop runs, and its shutdown on the same thread while the second
// one runs. Results come back to "main" only through queued signals.
//
// Thread safety: every member of ValtrinApplication runs on "main";
// ValtrinCore's slots run on "qt-init". No lock is taken: the order of the
// signals and of the two event loops serialises the work.
#ifndef QRV_QT_VALTRIN_H_
#define QRV_QT_VALTRIN_H_

#include <interfaces/node.h>

#include <QApplication>
#include <QObject>
#include <QString>

#include <memory>

class ClientModel;
class NetworkStyle;
class OptionsModel;
class PaymentServer;
class PlatformStyle;
class SplashScreen;
class ValtrinGUI;
class WalletController;
class QThread;
class QTimer;
class QTranslator;
class QWidget;

class ArgsManager;

/** The worker that lives on the start-up thread and runs the two long node
 *  operations. It has no parent: it is moved to the thread and deleted there
 *  when the thread finishes. */
class ValtrinCore : public QObject
{
    Q_OBJECT
public:
    explicit ValtrinCore(interfaces::Node& node);

Q_SIGNALS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    void runawayException(const QString& message);

public Q_SLOTS:
    //! The node's main start-up; emits initializeResult.
    void initialize();
    //! The node's shutdown; emits shutdownResult.
    void shutdown();

private:
    //! Reports an exception that escaped the node (null: not a std::exception).
    void handleRunawayException(const std::exception* e);

    interfaces::Node& m_node;
};

/** The program's QApplication: owns the models, the windows and the start-up
 *  thread. Exactly one exists, created on "main". */
class ValtrinApplication : public QApplication
{
    Q_OBJECT
public:
    ValtrinApplication();
    ~ValtrinApplication() override;

    //! Chooses the platform style from "-uiplatform" ("other" when unknown).
    void setupPlatformStyle();
    //! The payment server with its local hand-over server.
    void createPaymentServer();
    //! Console printing off unless asked, logging and option interaction.
    void parameterSetup();
    //! The interface options, reset to their defaults (after a backup) when asked.
    void createOptionsModel(bool resetSettings);
    //! Forces the prune target chosen in the data-directory chooser.
    void InitializePruneSetting(bool prune);
    //! The start-up splash. REQUIRES: called at most once, before setNode.
    void createSplashScreen(const NetworkStyle* networkStyle);
    //! Hands the node facade to the application and its models.
    //! REQUIRES: called exactly once.
    void setNode(interfaces::Node& node);
    //! The hidden main window and the shutdown poll timer.
    void createWindow(const NetworkStyle* networkStyle);
    //! The node's base initialisation, on "main".
    bool baseInitialize();
    //! Starts the node's main start-up on the start-up thread.
    void requestInitialize();
    //! Starts the shutdown road; call after the first event loop ended.
    void requestShutdown();
    //! 0 when the node started, 1 when its start-up failed.
    int getReturnValue() const { return returnValue; }
    //! The main window's native id, 0 without a window.
    WId getMainWinId() const;

    //! The node facade. REQUIRES: setNode was called.
    interfaces::Node& node() const;

    //! Test access to the objects the application owns (null while absent).
    ValtrinGUI* TEST_window() const { return window; }
    PaymentServer* TEST_paymentServer() const { return paymentServer; }
    ClientModel* TEST_clientModel() const { return clientModel; }
    OptionsModel* TEST_optionsModel() const { return optionsModel; }
    QWidget* TEST_shutdownWindow() const { return shutdownWindow.get(); }
    const PlatformStyle* TEST_platformStyle() const { return platformStyle; }

public Q_SLOTS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    //! Shows the fatal-error box and ends the process with status 1.
    void handleRunawayException(const QString& message);

Q_SIGNALS:
    void requestedInitialize();
    void requestedShutdown();
    void splashFinished();
    void windowShown(ValtrinGUI* window);

private:
    //! Creates the start-up thread and its worker on first use.
    void startThread();

    QThread* coreThread{nullptr};
    OptionsModel* optionsModel{nullptr};
    ClientModel* clientModel{nullptr};
    ValtrinGUI* window{nullptr};
    QTimer* pollShutdownTimer{nullptr};
    PaymentServer* paymentServer{nullptr};
    WalletController* m_wallet_controller{nullptr};
    int returnValue{0};
    const PlatformStyle* platformStyle{nullptr};
    std::unique_ptr<QWidget> shutdownWindow;
    SplashScreen* m_splash{nullptr};
    interfaces::Node* m_node{nullptr};
};

//! Registers the graphical program's options on `args`.
void SetupUIArgs(ArgsManager& args);

//! The language to translate into: "-lang", else the stored "language"
//! interface setting, else the system locale.
QString GetLangTerritory();

//! Removes the four translators from the application and installs again
//! those whose catalogues load (Qt's and the program's, base language and
//! language with territory).
void initTranslations(QTranslator& qtTranslatorBase, QTranslator& qtTranslator, QTranslator& translatorBase,
                      QTranslator& translator);

//! Qt's diagnostic messages into the node's log as "GUI: <text>": debug
//! messages only with the "qt" category on, every other kind always.
void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

//! The whole life of the graphical program; its exit status.
int GuiMain(int argc, char* argv[]);

#endif // QRV_QT_VALTRIN_H_
