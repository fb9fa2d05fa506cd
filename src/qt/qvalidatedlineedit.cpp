#include <qt/qvalidatedlineedit.h>

#include <QValidator>

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent), valid(true), checkValidator(nullptr)
{
    connect(this, &QValidatedLineEdit::textChanged, this, &QValidatedLineEdit::onTextChanged);
}

void QValidatedLineEdit::setValid(bool _valid)
{
    if (_valid == this->valid) return;
    if (_valid) {
        setStyleSheet(QString());
    } else {
        setStyleSheet(QStringLiteral("QValidatedLineEdit { background-color: #ffb6b6; }"));
    }
    this->valid = _valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    // Clear the invalid look while editing.
    if (!validating) setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::focusOutEvent(QFocusEvent* evt)
{
    // A read-only field shows a text the program put there (a peg-in or
    // peg-out row's fixed text), not the user's input: leaving it must not
    // mark it invalid.
    if (!isReadOnly()) checkValidity();
    QLineEdit::focusOutEvent(evt);
}

void QValidatedLineEdit::onTextChanged()
{
    if (validating) {
        checkValidity();
    } else {
        // While the user types, the field shows valid; focus leaving checks.
        setValid(true);
    }
}

void QValidatedLineEdit::setValidating(bool _validating)
{
    validating = _validating;
    if (validating) {
        checkValidity();
    } else {
        setValid(true);
    }
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}

void QValidatedLineEdit::setEnabled(bool enabled)
{
    if (!enabled) {
        // A disabled field shows no error.
        setValid(true);
    } else {
        checkValidity();
    }
    QLineEdit::setEnabled(enabled);
}

void QValidatedLineEdit::checkValidity()
{
    if (text().isEmpty()) {
        setValid(true);
    } else if (hasAcceptableInput()) {
        setValid(true);
        // The entry validator accepts what may be typed; the check
        // validator decides whether it is a complete, valid value.
        if (checkValidator) {
            QString address = text();
            int pos = 0;
            if (checkValidator->validate(address, pos) != QValidator::Acceptable) setValid(false);
        }
    } else {
        setValid(false);
    }
    Q_EMIT validationDidChange(this);
}

void QValidatedLineEdit::setCheckValidator(const QValidator* v)
{
    checkValidator = v;
}

bool QValidatedLineEdit::isValid()
{
    // With a check validator the text itself decides: the look may still
    // show valid while the user edits.
    if (checkValidator) {
        QString address = text();
        int pos = 0;
        return checkValidator->validate(address, pos) == QValidator::Acceptable;
    }
    return valid;
}
