// A combo box whose value is the current item's data under a role.
#ifndef QRV_QT_QVALUECOMBOBOX_H
#define QRV_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT

    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    QVariant value() const;
    //! Selects the item whose data equals `value` (none when absent).
    void setValue(const QVariant& value);

    //! The role holding the value (default Qt::UserRole).
    void setRole(int role);

Q_SIGNALS:
    void valueChanged();

private:
    int role;

private Q_SLOTS:
    void handleSelectionChanged(int idx);
};

#endif // QRV_QT_QVALUECOMBOBOX_H
