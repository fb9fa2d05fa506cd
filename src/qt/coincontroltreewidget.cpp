/*
 * Takes Space and Escape out of the tree widget's hands and leaves other keys to it.
 */
#include <qt/coincontroltreewidget.h>

#include <qt/coincontroldialog.h>

#include <QDialog>
#include <QKeyEvent>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        // The base handler is skipped, so it cannot act on Space as well; ignoring the event lets
        // Qt offer it to the parent widget.
        event->ignore();
        if (QTreeWidgetItem* item = currentItem()) {
            // A partially checked row counts as not checked here, so Space ticks it.
            item->setCheckState(CoinControlDialog::COLUMN_CHECKBOX,
                                item->checkState(CoinControlDialog::COLUMN_CHECKBOX) == Qt::Checked ? Qt::Unchecked
                                                                                                    : Qt::Checked);
        }
    } else if (event->key() == Qt::Key_Escape) {
        event->ignore();
        // The dialog is the list's window; closing through it keeps the
        // selection (there is no cancel).
        if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(QDialog::Accepted);
    } else {
        QTreeWidget::keyPressEvent(event);
    }
}
