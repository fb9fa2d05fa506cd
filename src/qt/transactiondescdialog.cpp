/*
 * Fills the window from two roles of the given index, the id for the title and the HTML for the
 * body, and reads both during construction.
 */
#include <qt/transactiondescdialog.h>

#include "ui_transactiondescdialog.h"

#include <qt/guiutil.h>
#include <qt/transactiontablemodel.h>

#include <QModelIndex>

TransactionDescDialog::TransactionDescDialog(const QModelIndex& idx, QWidget* parent)
    : QDialog(parent), ui(new Ui::TransactionDescDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Details for %1").arg(idx.data(TransactionTableModel::TxHashRole).toString()));
    const QString desc = idx.data(TransactionTableModel::LongDescriptionRole).toString();
    ui->detailText->setHtml(desc);

    GUIUtil::handleCloseWindowShortcut(this);
}

TransactionDescDialog::~TransactionDescDialog()
{
    // The generated ui class is no QObject, so Qt's parent ownership doesn't free it.
    delete ui;
}
