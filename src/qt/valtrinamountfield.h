// The amount entry: a spin box for the number beside a unit selector. The
// value is a count of mottlins; the text follows the chosen unit.
#ifndef QRV_QT_VALTRINAMOUNTFIELD_H
#define QRV_QT_VALTRINAMOUNTFIELD_H

#include <amount.h>

#include <QWidget>

class AmountSpinBox;
class QValueComboBox;

class ValtrinAmountField : public QWidget
{
    Q_OBJECT

    // The property is qint64: moc knows it, and it is CAmount's type.
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit ValtrinAmountField(QWidget* parent = nullptr);

    //! The amount; 0 and `*valid` false when the text does not parse or lies
    //! outside 0 to the largest amount (and the minimum, when set).
    CAmount value(bool* valid = nullptr) const;
    void setValue(const CAmount& value);

    //! Whether an empty field counts as valid (by default it does).
    void SetAllowEmpty(bool allow);
    //! The smallest amount the field accepts (default 0).
    void SetMinValue(const CAmount& value);
    //! The largest amount the field accepts (default the largest amount).
    void SetMaxValue(const CAmount& value);

    //! The step of the arrows and arrow keys.
    void setSingleStep(const CAmount& step);

    void setReadOnly(bool fReadOnly);

    //! Marks the field invalid (red, its reason as the tool tip) or valid.
    void setValid(bool valid);
    //! Marks the field invalid for a reason its text does not show (an
    //! amount it holds that the use refuses), `reason` as the tool tip.
    void markRefused(const QString& reason);
    //! Why the text is no amount the field holds, as a sentence; empty when
    //! it is one or nothing is typed. The text is kept as typed or pasted
    //! (never rewritten), and read in the unit it was written in.
    QString problem() const;
    //! Checks the text and marks the field; true when valid.
    bool validate();

    //! Shows the amount in another unit (the value stays).
    void setDisplayUnit(int unit);

    void clear();

    //! Enables or disables the amount and the unit selector together.
    void setEnabled(bool fEnabled);

    //! Chains the tab order from `prev` through the amount and the unit
    //! selector; returns the last widget of the chain.
    QWidget* setupTabChain(QWidget* prev);

Q_SIGNALS:
    void valueChanged();

protected:
    //! Keeps the unit selector from grabbing the wheel.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    AmountSpinBox* amount;
    QValueComboBox* unit;

private Q_SLOTS:
    void unitChanged(int idx);
    //! Marks the field by whether its text holds an amount.
    void markProblem();
};

#endif // QRV_QT_VALTRINAMOUNTFIELD_H
