// The about window and the command-line options window, and the window
// shown while the node shuts down.
#ifndef QRV_QT_UTILITYDIALOG_H
#define QRV_QT_UTILITYDIALOG_H

#include <QDialog>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QMainWindow;
QT_END_NAMESPACE

namespace Ui {
class HelpMessageDialog;
}

class HelpMessageDialog : public QDialog
{
    Q_OBJECT

public:
    //! `about`: the version and licence; else the usage with every
    //! registered option.
    explicit HelpMessageDialog(QWidget* parent, bool about);
    ~HelpMessageDialog();

    //! Writes the window's text and a newline to standard output.
    void printToConsole();
    //! On this platform the same as `printToConsole`.
    void showOrPrint();

    //! The plain text that `printToConsole` writes.
    const QString& text() const { return m_text; }

private:
    Ui::HelpMessageDialog* ui;
    QString m_text;

private Q_SLOTS:
    void on_okButton_accepted();
};

//! The window shown while the node shuts down.
class ShutdownWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ShutdownWindow(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::Widget);
    //! A new window with the main window's title, centred on it and shown;
    //! null without a window. The caller owns it.
    static QWidget* showShutdownWindow(QMainWindow* window);
};

#endif // QRV_QT_UTILITYDIALOG_H
