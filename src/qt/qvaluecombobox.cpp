/*
 * Reads and writes a combo box's selection through the data its items hold under one role.
 */
#include <qt/qvaluecombobox.h>

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent), role(Qt::UserRole)
{
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    setCurrentIndex(findData(value, role));
}

void QValueComboBox::setRole(int _role)
{
    this->role = _role;
}

void QValueComboBox::handleSelectionChanged(int idx)
{
    // The index is dropped: listeners call value(), which looks up the current item itself.
    Q_UNUSED(idx);
    Q_EMIT valueChanged();
}
