/*
 * Fills a dialog with either the version and licence or the command-line options, and makes the
 * window that stays up while the node stops. The dialog's constructor does all the work: it fills
 * the widgets and keeps a plain copy of the text in m_text. Printing reads only that copy, so the
 * dialog need not be shown first. The shutdown window takes its title and position from the main
 * window when it is made.
 */
#include <qt/utilitydialog.h>

#include <ui_helpmessagedialog.h>

#include <clientversion.h>
#include <init.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <util/system.h>

#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextTable>
#include <QVBoxLayout>

#include <cstdio>

HelpMessageDialog::HelpMessageDialog(QWidget* parent, bool about) : QDialog(parent), ui(new Ui::HelpMessageDialog)
{
    ui->setupUi(this);

    const QString version = QString::fromUtf8(PACKAGE_NAME) + QLatin1Char(' ') + tr("version") + QLatin1Char(' ') +
                            QString::fromStdString(FormatFullVersion());

    if (about) {
        setWindowTitle(tr("About %1").arg(QString::fromUtf8(PACKAGE_NAME)));

        const QString licenseInfo = QString::fromStdString(LicenseInfo());
        // The window shows the licence as HTML with its addresses as links;
        // the console gets it as it is.
        QString licenseInfoHTML = licenseInfo.toHtmlEscaped();
        // Matches escaped angle brackets, since the text was escaped just before; escaping after
        // the replacement would show the anchor tags as text.
        static const QRegularExpression uri(QStringLiteral("&lt;(https?://[^\\s]+)&gt;"));
        licenseInfoHTML.replace(uri, QStringLiteral("<a href=\"\\1\">\\1</a>"));
        // Must follow the link step: a newline ends an address match, while a br tag has no white
        // space and would let the match run into the next line.
        licenseInfoHTML.replace(QLatin1String("\n"), QLatin1String("<br>"));

        ui->aboutMessage->setTextFormat(Qt::RichText);
        ui->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_text = version + QLatin1Char('\n') + licenseInfo;
        ui->aboutMessage->setText(version + QLatin1String("<br><br>") + licenseInfoHTML);
        ui->aboutMessage->setWordWrap(true);
        ui->helpMessage->setVisible(false);
    } else {
        setWindowTitle(tr("Command-line options"));
        const QString header = QStringLiteral("Usage:  quorvalenton-qt [command-line options]\n");
        QTextCursor cursor(ui->helpMessage->document());
        cursor.insertText(version);
        cursor.insertBlock();
        cursor.insertText(header);
        cursor.insertBlock();

        const std::string strUsage = gArgs.GetHelpMessage();
        const QString coreOptions = QString::fromStdString(strUsage);
        m_text = version + QLatin1Char('\n') + header + QLatin1Char('\n') + coreOptions;

        // The options as a two-column table: option, description; the
        // category headings in bold.
        QTextTableFormat tf;
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        tf.setCellPadding(2);
        QVector<QTextLength> widths;
        widths << QTextLength(QTextLength::PercentageLength, 35);
        widths << QTextLength(QTextLength::PercentageLength, 65);
        tf.setColumnWidthConstraints(widths);

        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);

        for (const QString& line : coreOptions.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("  -"))) {
                // A heading must come first, as it creates this table. From the last description
                // cell, PreviousCell goes to column 0 and NextRow to the added row. Right after a
                // heading the cursor is at row 0, column 0, PreviousCell does nothing, and the
                // option lands in row 1, leaving row 0 empty.
                cursor.currentTable()->appendRows(1);
                cursor.movePosition(QTextCursor::PreviousCell);
                cursor.movePosition(QTextCursor::NextRow);
                cursor.insertText(line.trimmed());
                cursor.movePosition(QTextCursor::NextCell);
            } else if (line.startsWith(QLatin1String("   "))) {
                // The cursor stays in column 1, so wrapped lines collect in one cell; the added
                // space keeps their words apart.
                cursor.insertText(line.trimmed() + QLatin1Char(' '));
            } else if (line.size() > 0) {
                // A category heading.
                if (cursor.currentTable()) cursor.currentTable()->appendRows(1);
                cursor.movePosition(QTextCursor::Down);
                cursor.insertText(line.trimmed(), bold);
                cursor.insertTable(1, 2, tf);
            }
        }

        ui->helpMessage->moveCursor(QTextCursor::Start);
        ui->scrollArea->setVisible(false);
        ui->aboutLogo->setVisible(false);
    }

    GUIUtil::handleCloseWindowShortcut(this);
}

HelpMessageDialog::~HelpMessageDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void HelpMessageDialog::printToConsole()
{
    std::fputs(qPrintable(m_text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void HelpMessageDialog::showOrPrint()
{
    printToConsole();
}

// Connected by name in setupUi, so renaming the slot or the button drops the connection without a
// compile error.
void HelpMessageDialog::on_okButton_accepted()
{
    close();
}

ShutdownWindow::ShutdownWindow(QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    QVBoxLayout* layout = new QVBoxLayout();
    layout->addWidget(new QLabel(
        tr("%1 is shutting down...").arg(QString::fromUtf8(PACKAGE_NAME)) + QLatin1String("<br /><br />") +
        tr("Do not shut down the computer until this window disappears.")));
    setLayout(layout);
}

QWidget* ShutdownWindow::showShutdownWindow(QMainWindow* window)
{
    if (!window) return nullptr;

    QWidget* shutdownWindow = new ShutdownWindow();
    shutdownWindow->setWindowTitle(window->windowTitle());

    // Where the main window was, so the user sees what became of it; at
    // the size it will have once shown, else it would be centred by the
    // default size of a new window.
    shutdownWindow->adjustSize();
    const QPoint global = window->mapToGlobal(window->rect().center());
    // With the main window's centre at (800, 500), a 300 by 60 window goes to (650, 470).
    shutdownWindow->move(global.x() - shutdownWindow->width() / 2, global.y() - shutdownWindow->height() / 2);
    shutdownWindow->show();
    return shutdownWindow;
}
