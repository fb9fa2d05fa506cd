// A line edit that shows whether its text is valid: red while invalid,
// plain again once edited (unless it validates live). With a check
// validator it checks the text when it loses focus.
#ifndef QRV_QT_QVALIDATEDLINEEDIT_H
#define QRV_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    void clear();
    //! The validator that decides validity when focus leaves (the entry
    //! validator, `setValidator`, only filters what may be typed).
    void setCheckValidator(const QValidator* v);
    //! With a check validator: whether it accepts the text now; without:
    //! whether the field shows valid.
    bool isValid();

protected:
    void focusInEvent(QFocusEvent* evt) override;
    void focusOutEvent(QFocusEvent* evt) override;

private:
    bool valid;
    bool validating{false};
    const QValidator* checkValidator;

public Q_SLOTS:
    void setValid(bool valid);
    //! true: the text is checked now and at every change (live validation);
    //! false: the field shows valid and edits keep it so.
    void setValidating(bool validating);
    void setEnabled(bool enabled);

Q_SIGNALS:
    void validationDidChange(QValidatedLineEdit* validatedLineEdit);

private Q_SLOTS:
    void onTextChanged();
    void checkValidity();
};

#endif // QRV_QT_QVALIDATEDLINEEDIT_H
