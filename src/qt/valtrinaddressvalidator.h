// Validators of address fields: the entry validator lets only address
// characters in (blanks and invisible format characters are dropped on the
// way); the check validator accepts only a valid address of the selected
// chain.
#ifndef QRV_QT_VALTRINADDRESSVALIDATOR_H
#define QRV_QT_VALTRINADDRESSVALIDATOR_H

#include <QValidator>

class ValtrinAddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ValtrinAddressEntryValidator(QObject* parent);
    State validate(QString& input, int& pos) const override;
};

class ValtrinAddressCheckValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ValtrinAddressCheckValidator(QObject* parent);
    State validate(QString& input, int& pos) const override;
};

#endif // QRV_QT_VALTRINADDRESSVALIDATOR_H
