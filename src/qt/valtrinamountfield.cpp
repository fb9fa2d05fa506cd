#include <qt/valtrinamountfield.h>

#include <qt/guiutil.h>
#include <qt/qvaluecombobox.h>
#include <qt/valtrinunits.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <limits>

/**
 * The number part of the amount field: a spin box over the text of an
 * amount in the chosen unit, stepping by `singleStep` mottlins and never
 * below the minimum or above the maximum.
 */
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
    {
        setAlignment(Qt::AlignRight);
        connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::valueChanged);
    }

    QValidator::State validate(QString& text, int& pos) const override
    {
        // Only keystrokes that can be no part of an amount are refused. What
        // the digits spell is never judged here: refusing the digit that
        // takes a text beyond the largest amount, or past the unit's
        // decimals, would leave a different amount than the one typed.
        // Such a text stays and shows as invalid instead.
        for (const QChar c : text) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            // Blanks and thin spaces (both spaces to QChar) group digits.
            if (!digit && c != QLatin1Char('.') && !c.isSpace()) return QValidator::Invalid;
        }
        // Intermediate even when valid: fixup() then reformats the text
        // when the field loses focus.
        return QValidator::Intermediate;
    }

    void fixup(QString& input) const override
    {
        bool valid;
        CAmount val;
        if (input.isEmpty() && !m_allow_empty) {
            valid = true;
            val = m_min_amount;
        } else {
            valid = false;
            val = parse(input, &valid);
        }
        if (valid) {
            val = qBound(m_min_amount, val, m_max_amount);
            input = ValtrinUnits::format(currentUnit, val, false, ValtrinUnits::SeparatorStyle::ALWAYS);
            lineEdit()->setText(input);
        }
    }

    CAmount value(bool* valid_out = nullptr) const
    {
        return parse(text(), valid_out);
    }

    //! Whether the text is no amount the field can hold. Nothing typed yet,
    //! or a lone point (the start of ".5"), is not judged.
    bool holdsNoAmount() const
    {
        QString typed;
        for (const QChar c : text()) {
            if (!c.isSpace()) typed.append(c); // blanks and thin spaces
        }
        if (typed.isEmpty() || typed == QLatin1String(".")) return false;
        bool valid = false;
        value(&valid);
        return !valid;
    }

    void setValue(const CAmount& value)
    {
        lineEdit()->setText(ValtrinUnits::format(currentUnit, value, false, ValtrinUnits::SeparatorStyle::ALWAYS));
        Q_EMIT valueChanged();
    }

    void SetAllowEmpty(bool allow) { m_allow_empty = allow; }

    void SetMinValue(const CAmount& value) { m_min_amount = value; }

    void SetMaxValue(const CAmount& value) { m_max_amount = value; }

    void stepBy(int steps) override
    {
        bool valid = false;
        CAmount val = value(&valid);
        // Wide arithmetic: a step near the limits must not overflow.
        const __int128 stepped = static_cast<__int128>(val) + static_cast<__int128>(steps) * singleStep;
        val = static_cast<CAmount>(std::max<__int128>(m_min_amount, std::min<__int128>(m_max_amount, stepped)));
        setValue(val);
    }

    void setDisplayUnit(int unit)
    {
        bool valid = false;
        const CAmount val = value(&valid);

        currentUnit = unit;
        lineEdit()->setPlaceholderText(
            ValtrinUnits::format(currentUnit, m_min_amount, false, ValtrinUnits::SeparatorStyle::ALWAYS));
        // A text that holds no amount is kept as typed, to be read in the
        // new unit: switching units never throws away what was typed.
        if (valid) {
            setValue(val);
        } else {
            Q_EMIT valueChanged();
        }
    }

    void setSingleStep(const CAmount& step) { singleStep = step; }

    QSize minimumSizeHint() const override
    {
        if (cachedMinimumSizeHint.isEmpty()) {
            ensurePolished();

            const QFontMetrics fm(fontMetrics());
            const int h = lineEdit()->minimumSizeHint().height();
            const int w = GUIUtil::TextWidth(
                fm, ValtrinUnits::format(ValtrinUnits::VTN, ValtrinUnits::maxMoney(), false,
                                         ValtrinUnits::SeparatorStyle::ALWAYS));
            const int extra = 2; // room for the cursor

            QStyleOptionSpinBox opt;
            initStyleOption(&opt);
            QSize hint(w, h);
            QSize extra_size(35, 6);
            opt.rect.setSize(hint + extra_size);
            extra_size += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
            // A second round converges on the style's frame size.
            opt.rect.setSize(hint + extra_size);
            extra_size += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
            hint += extra_size;
            hint.setWidth(hint.width() + extra);

            opt.rect = rect();

            cachedMinimumSizeHint = style()->sizeFromContents(QStyle::CT_SpinBox, &opt, hint, this).expandedTo(QApplication::globalStrut());
        }
        return cachedMinimumSizeHint;
    }

private:
    int currentUnit{ValtrinUnits::VTN};
    CAmount singleStep{CAmount(100000)}; // a thousandth of a coin
    mutable QSize cachedMinimumSizeHint;
    bool m_allow_empty{true};
    CAmount m_min_amount{CAmount(0)};
    CAmount m_max_amount{ValtrinUnits::maxMoney()};

    /**
     * The amount in the text, in the current unit; `*valid_out` tells
     * whether it parsed and lies within the field's range.
     */
    CAmount parse(const QString& text, bool* valid_out = nullptr) const
    {
        CAmount val = 0;
        bool valid = ValtrinUnits::parse(currentUnit, text, &val);
        if (valid) {
            if (val < 0 || val > ValtrinUnits::maxMoney()) valid = false;
        }
        if (valid_out) *valid_out = valid;
        return valid ? val : 0;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            QKeyEvent* keyEvent = static_cast<QKeyEvent*>(event);
            if (keyEvent->key() == Qt::Key_Comma) {
                // Some keyboards have a comma for the decimal point.
                QKeyEvent periodKeyEvent(event->type(), Qt::Key_Period, keyEvent->modifiers(), QStringLiteral("."),
                                         keyEvent->isAutoRepeat(), keyEvent->count());
                return QAbstractSpinBox::event(&periodKeyEvent);
            }
        }
        return QAbstractSpinBox::event(event);
    }

    StepEnabled stepEnabled() const override
    {
        if (isReadOnly()) return StepNone;
        if (text().isEmpty()) return StepUpEnabled; // an empty field steps up from zero

        StepEnabled rv = StepNone;
        bool valid = false;
        const CAmount val = value(&valid);
        if (valid) {
            if (val > m_min_amount) rv |= StepDownEnabled;
            if (val < m_max_amount) rv |= StepUpEnabled;
        }
        return rv;
    }

Q_SIGNALS:
    void valueChanged();
};

#include "valtrinamountfield.moc"

ValtrinAmountField::ValtrinAmountField(QWidget* parent) : QWidget(parent), amount(nullptr)
{
    amount = new AmountSpinBox(this);
    amount->setLocale(QLocale::c());
    amount->installEventFilter(this);
    amount->setMaximumWidth(240);

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(amount);
    unit = new QValueComboBox(this);
    unit->setModel(new ValtrinUnits(this));
    layout->addWidget(unit);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);

    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(amount);

    // A new number or a new unit is a new value; a text that can be no
    // amount of the field shows as invalid at once.
    connect(amount, &AmountSpinBox::valueChanged, this, [this] { setValid(!amount->holdsNoAmount()); });
    connect(amount, &AmountSpinBox::valueChanged, this, &ValtrinAmountField::valueChanged);
    connect(unit, qOverload<int>(&QComboBox::currentIndexChanged), this, &ValtrinAmountField::unitChanged);

    unitChanged(unit->currentIndex());
}

void ValtrinAmountField::clear()
{
    amount->clear();
    unit->setCurrentIndex(0);
}

void ValtrinAmountField::setEnabled(bool fEnabled)
{
    amount->setEnabled(fEnabled);
    unit->setEnabled(fEnabled);
}

bool ValtrinAmountField::validate()
{
    bool valid = false;
    value(&valid);
    setValid(valid);
    return valid;
}

void ValtrinAmountField::setValid(bool valid)
{
    if (valid) {
        amount->setStyleSheet(QString());
    } else {
        amount->setStyleSheet(QStringLiteral("QAbstractSpinBox { background-color: #ffb6b6; }"));
    }
}

bool ValtrinAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // Editing starts from a clean look, but a text that holds no amount
        // stays marked.
        setValid(!amount->holdsNoAmount());
    }
    return QWidget::eventFilter(object, event);
}

QWidget* ValtrinAmountField::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, amount);
    QWidget::setTabOrder(amount, unit);
    return unit;
}

CAmount ValtrinAmountField::value(bool* valid_out) const
{
    return amount->value(valid_out);
}

void ValtrinAmountField::setValue(const CAmount& value)
{
    amount->setValue(value);
}

void ValtrinAmountField::SetAllowEmpty(bool allow)
{
    amount->SetAllowEmpty(allow);
}

void ValtrinAmountField::SetMinValue(const CAmount& value)
{
    amount->SetMinValue(value);
}

void ValtrinAmountField::SetMaxValue(const CAmount& value)
{
    amount->SetMaxValue(value);
}

void ValtrinAmountField::setReadOnly(bool fReadOnly)
{
    amount->setReadOnly(fReadOnly);
}

void ValtrinAmountField::unitChanged(int idx)
{
    // The unit's description as the selector's tool tip.
    unit->setToolTip(unit->itemData(idx, Qt::ToolTipRole).toString());

    const int newUnit = unit->itemData(idx, ValtrinUnits::UnitRole).toInt();

    amount->setDisplayUnit(newUnit);
}

void ValtrinAmountField::setDisplayUnit(int newUnit)
{
    unit->setValue(newUnit);
}

void ValtrinAmountField::setSingleStep(const CAmount& step)
{
    amount->setSingleStep(step);
}
