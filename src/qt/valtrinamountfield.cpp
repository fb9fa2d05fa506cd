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
 * below the minimum or above the maximum. A typed amount outside them is
 * kept as typed and shows as invalid, with its reason.
 */
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
    {
        setAlignment(Qt::AlignRight);
        connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::textTyped);
    }

    QValidator::State validate(QString& text, int& pos) const override
    {
        // Nothing typed or pasted is refused or changed here: refusing a
        // character ("1e3" would become "13", a pasted "1,000" nothing at
        // all) leaves another amount than the one meant. A text that is no
        // amount stays as it is and shows as invalid, with its reason.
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
        // Written out in full, but never another amount than the one typed:
        // one outside the field's range stays, marked with its reason.
        if (valid) {
            input = ValtrinUnits::format(currentUnit, val, false, ValtrinUnits::SeparatorStyle::ALWAYS);
            lineEdit()->setText(input);
        }
    }

    //! The amount, `*valid_out` false (and 0) unless the text holds one
    //! within the field's range.
    CAmount value(bool* valid_out = nullptr) const
    {
        bool valid = false;
        const CAmount val = parse(text(), &valid);
        valid = valid && val >= m_min_amount && val <= m_max_amount;
        if (valid_out) *valid_out = valid;
        return valid ? val : 0;
    }

    //! Why the text is no amount the field can hold, read in the unit it was
    //! written in; empty when it is one. Nothing typed yet, or a lone point
    //! (the start of ".5"), is not judged.
    QString problem() const
    {
        QString typed;
        for (const QChar c : text()) {
            if (!c.isSpace()) typed.append(c); // blanks and thin spaces
        }
        if (typed.isEmpty() || typed == QLatin1String(".")) return QString();
        bool valid = false;
        const CAmount amount = parse(text(), &valid);
        if (valid) {
            if (amount < m_min_amount) {
                return ValtrinAmountField::tr("Less than the least amount allowed here, %1.")
                    .arg(ValtrinUnits::formatWithUnit(m_text_unit, m_min_amount, false,
                                                      ValtrinUnits::SeparatorStyle::ALWAYS));
            }
            if (amount > m_max_amount) {
                return ValtrinAmountField::tr("More than the largest amount allowed here, %1.")
                    .arg(ValtrinUnits::formatWithUnit(m_text_unit, m_max_amount, false,
                                                      ValtrinUnits::SeparatorStyle::ALWAYS));
            }
            return QString();
        }

        if (typed.contains(QLatin1Char(','))) {
            return ValtrinAmountField::tr("An amount has no commas: write the decimals after a point, and the "
                                          "digits without separators (1000.50).");
        }
        const bool only_digits_and_points = std::all_of(typed.begin(), typed.end(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
        });
        if (!only_digits_and_points) {
            return ValtrinAmountField::tr("An amount is written with digits and at most one point only.");
        }
        if (typed.count(QLatin1Char('.')) > 1) {
            return ValtrinAmountField::tr("An amount has at most one decimal point.");
        }
        const int decimals = ValtrinUnits::decimals(m_text_unit);
        const int point = typed.indexOf(QLatin1Char('.'));
        if (point >= 0 && typed.size() - point - 1 > decimals) {
            return decimals == 0 ? ValtrinAmountField::tr("An amount in %1 has no decimals.")
                                       .arg(ValtrinUnits::shortName(m_text_unit))
                                 : ValtrinAmountField::tr("An amount in %1 has at most %2 decimals.")
                                       .arg(ValtrinUnits::shortName(m_text_unit))
                                       .arg(decimals);
        }
        return ValtrinAmountField::tr("Read in %1, this is more than the largest amount, %2.")
            .arg(ValtrinUnits::shortName(m_text_unit),
                 ValtrinUnits::formatWithUnit(m_text_unit, m_max_amount, false, ValtrinUnits::SeparatorStyle::ALWAYS));
    }

    void setValue(const CAmount& value)
    {
        lineEdit()->setText(ValtrinUnits::format(currentUnit, value, false, ValtrinUnits::SeparatorStyle::ALWAYS));
        m_text_unit = currentUnit;
        Q_EMIT valueChanged();
    }

    //! The text is the user's from now on, written in the unit shown.
    void textTyped()
    {
        m_text_unit = currentUnit;
        Q_EMIT valueChanged();
    }

    void SetAllowEmpty(bool allow) { m_allow_empty = allow; }

    void SetMinValue(const CAmount& value) { m_min_amount = value; }

    void SetMaxValue(const CAmount& value) { m_max_amount = value; }

    void stepBy(int steps) override
    {
        // From the amount typed, also one outside the range.
        bool valid = false;
        CAmount val = parse(text(), &valid);
        // Wide arithmetic: a step near the limits must not overflow.
        const __int128 stepped = static_cast<__int128>(val) + static_cast<__int128>(steps) * singleStep;
        val = static_cast<CAmount>(std::max<__int128>(m_min_amount, std::min<__int128>(m_max_amount, stepped)));
        setValue(val);
    }

    void setDisplayUnit(int unit)
    {
        bool valid = false;
        const CAmount val = parse(text(), &valid);

        currentUnit = unit;
        lineEdit()->setPlaceholderText(
            ValtrinUnits::format(currentUnit, m_min_amount, false, ValtrinUnits::SeparatorStyle::ALWAYS));
        // An amount converts by its value. A text that holds none is kept
        // as typed and still read in the unit it was written in, so it stays
        // invalid: in another unit its digits would spell another amount.
        if (valid) {
            setValue(val);
        } else {
            Q_EMIT valueChanged();
        }
    }

    void clearText()
    {
        clear();
        m_text_unit = currentUnit;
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
    //! The unit the text is written in: the unit shown, except for a text
    //! that held no amount when the unit was switched.
    int m_text_unit{ValtrinUnits::VTN};
    CAmount singleStep{CAmount(100000)}; // a thousandth of a coin
    mutable QSize cachedMinimumSizeHint;
    bool m_allow_empty{true};
    CAmount m_min_amount{CAmount(0)};
    CAmount m_max_amount{ValtrinUnits::maxMoney()};

    /**
     * The amount in the text, read in the unit it was written in;
     * `*valid_out` tells whether it parsed and lies within 0 and the
     * largest amount (the field's own range is not looked at).
     */
    CAmount parse(const QString& text, bool* valid_out = nullptr) const
    {
        CAmount val = 0;
        bool valid = ValtrinUnits::parse(m_text_unit, text, &val);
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
            if (keyEvent->key() == Qt::Key_Comma && (keyEvent->modifiers() & Qt::KeypadModifier)) {
                // The keypad's decimal key gives a comma in some layouts; it
                // means the point. A comma typed elsewhere may group digits
                // ("1,000"): it stays, and the text shows as invalid.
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
        const CAmount val = parse(text(), &valid);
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
    // amount of the field shows as invalid at once, with its reason.
    connect(amount, &AmountSpinBox::valueChanged, this, &ValtrinAmountField::markProblem);
    connect(amount, &AmountSpinBox::valueChanged, this, &ValtrinAmountField::valueChanged);
    connect(unit, qOverload<int>(&QComboBox::currentIndexChanged), this, &ValtrinAmountField::unitChanged);

    unitChanged(unit->currentIndex());
}

void ValtrinAmountField::clear()
{
    amount->clearText();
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
    // The reason shows where the mark is; a valid field shows the field's
    // own tool tip.
    amount->setToolTip(valid ? QString() : amount->problem());
}

void ValtrinAmountField::markRefused(const QString& reason)
{
    setValid(false);
    amount->setToolTip(reason);
}

QString ValtrinAmountField::problem() const
{
    return amount->problem();
}

void ValtrinAmountField::markProblem()
{
    setValid(amount->problem().isEmpty());
}

bool ValtrinAmountField::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // Editing starts from a clean look, but a text that holds no amount
        // stays marked.
        markProblem();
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
