#ifndef QRV_QT_EDITADDRESSDIALOG_H
#define QRV_QT_EDITADDRESSDIALOG_H

#include <QDialog>

class AddressTableModel;

namespace Ui {
class EditAddressDialog;
}

QT_BEGIN_NAMESPACE
class QDataWidgetMapper;
QT_END_NAMESPACE

/** Adds a sending address to the address book, or edits the label (and,
 * for a sending entry, the address) of an existing row. A refused edit is
 * explained and the dialog stays open. */
class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        NewSendingAddress = 0,
        EditReceivingAddress = 1,
        EditSendingAddress = 2
    };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog();

    void setModel(AddressTableModel* model);
    void loadRow(int row);

    QString getAddress() const;
    void setAddress(const QString& address);

public Q_SLOTS:
    void accept() override;

private:
    bool saveCurrentRow();

    /** Return a descriptive string when adding an already-existing address fails. */
    QString getDuplicateAddressWarning() const;

    Ui::EditAddressDialog* ui;
    QDataWidgetMapper* mapper{nullptr};
    Mode mode;
    AddressTableModel* model{nullptr};

    QString address;
};

#endif // QRV_QT_EDITADDRESSDIALOG_H
