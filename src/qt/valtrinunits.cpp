/*
 * Turns amounts into text and back with integer arithmetic alone, so no digit is lost to rounding.
 * Both directions rest on factor and decimals, which must agree for each valid unit: the factor is
 * 10 to the power of the decimals. The other formatters build on format and add the unit name,
 * HTML or masking. The conversions are static and share no state; only the list model part uses an
 * instance, whose rows come from availableUnits.
 */
#include <qt/valtrinunits.h>

#include <QStringList>

#include <cstdint>
#include <limits>

namespace {

//! Groups the digits of `digits` in threes from the right with thin spaces
//! when the style asks for it at this length.
QString GroupDigits(QString digits, ValtrinUnits::SeparatorStyle separators)
{
    const int n = digits.size();
    // With 1234 the two styles differ: ALWAYS splits it, STANDARD leaves it whole.
    const bool group = (separators == ValtrinUnits::SeparatorStyle::ALWAYS && n > 3) ||
                       (separators == ValtrinUnits::SeparatorStyle::STANDARD && n > 4);
    if (!group) return digits;
    const QChar thin_sp(THIN_SP_CP);
    // n stays the original length. Inserting from the right leaves the positions further left
    // unchanged: 1234567 is split at 4 and then at 1, giving 1 234 567.
    for (int i = 3; i < n; i += 3) digits.insert(n - i, thin_sp);
    return digits;
}

} // namespace

// The rows are fixed at construction, in the order of availableUnits.
ValtrinUnits::ValtrinUnits(QObject* parent) : QAbstractListModel(parent), unitlist(availableUnits()) {}

QList<int> ValtrinUnits::availableUnits()
{
    return {VTN, mVTN, uVTN, MOT};
}

bool ValtrinUnits::valid(int unit)
{
    // A new unit needs a case here as well as an entry in availableUnits; otherwise the list
    // offers it while format and parse refuse it.
    switch (unit) {
    case VTN:
    case mVTN:
    case uVTN:
    case MOT:
        return true;
    default:
        return false;
    }
}

QString ValtrinUnits::longName(int unit)
{
    switch (unit) {
    case VTN: return QStringLiteral("QRV");
    case mVTN: return QStringLiteral("mQRV");
    case uVTN: return QString::fromUtf8("\xC2\xB5QRV");
    case MOT: return QStringLiteral("mottlin");
    default: return QStringLiteral("???");
    }
}

QString ValtrinUnits::shortName(int unit)
{
    switch (unit) {
    case uVTN: return QStringLiteral("uQRV");
    case MOT: return QStringLiteral("mot");
    default: return longName(unit);
    }
}

QString ValtrinUnits::description(int unit)
{
    switch (unit) {
    case VTN: return tr("Quorvalentons");
    case mVTN: return tr("Milli-Quorvalentons (1 / 1%1000)").arg(QChar(THIN_SP_CP));
    case uVTN: return tr("Micro-Quorvalentons (1 / 1%1000%1000)").arg(QChar(THIN_SP_CP));
    case MOT: return tr("Mottlins (1 / 100%1000%1000)").arg(QChar(THIN_SP_CP));
    default: return QString();
    }
}

qint64 ValtrinUnits::factor(int unit)
{
    switch (unit) {
    case mVTN: return 100000;
    case uVTN: return 100;
    case MOT: return 1;
    default: return 100000000;
    }
}

// For an unknown unit this gives 0 while factor gives 100000000, a pair that does not match, so
// format and parse check valid before using either.
int ValtrinUnits::decimals(int unit)
{
    switch (unit) {
    case VTN: return 8;
    case mVTN: return 5;
    case uVTN: return 2;
    default: return 0;
    }
}

CAmount ValtrinUnits::maxMoney() { return MAX_MONEY; }

QString ValtrinUnits::format(int unit, const CAmount& amount, bool plussign, SeparatorStyle separators, bool justify)
{
    if (!valid(unit)) return QString();
    const uint64_t coin = static_cast<uint64_t>(factor(unit));
    const int num_decimals = decimals(unit);
    // The magnitude as unsigned, so that the most negative amount has one.
    const uint64_t magnitude = amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);

    // For -123456789 in VTN the magnitude 123456789 gives 1 here and 23456789 as the remainder,
    // which ends as -1.23456789.
    QString quotient = GroupDigits(QString::number(magnitude / coin), separators);
    if (justify) {
        // The widest text is grouped in the same style, so its separators count towards the width.
        // A longer integer part is not cut.
        const QString widest = GroupDigits(QString::number(static_cast<uint64_t>(MAX_MONEY) / coin), separators);
        quotient = quotient.rightJustified(widest.size(), QLatin1Char(' '));
    }

    // Zero gets no sign, even with plussign.
    if (amount < 0) {
        quotient.insert(0, QLatin1Char('-'));
    } else if (plussign && amount > 0) {
        quotient.insert(0, QLatin1Char('+'));
    }
    if (num_decimals == 0) return quotient;
    // Leading zeros must be restored: 5 mottlins in uVTN leave the remainder 5, which has to read
    // 0.05 and not 0.5.
    const QString remainder = QString::number(magnitude % coin).rightJustified(num_decimals, QLatin1Char('0'));
    return quotient + QLatin1Char('.') + remainder;
}

QString ValtrinUnits::formatWithUnit(int unit, const CAmount& amount, bool plussign, SeparatorStyle separators)
{
    return format(unit, amount, plussign, separators) + QLatin1Char(' ') + shortName(unit);
}

QString ValtrinUnits::formatHtmlWithUnit(int unit, const CAmount& amount, bool plussign, SeparatorStyle separators)
{
    QString str(formatWithUnit(unit, amount, plussign, separators));
    str.replace(QChar(THIN_SP_CP), QStringLiteral(THIN_SP_HTML));
    return QStringLiteral("<span style='white-space: nowrap;'>%1</span>").arg(str);
}

QString ValtrinUnits::formatWithPrivacy(int unit, const CAmount& amount, SeparatorStyle separators, bool privacy)
{
    QString value;
    if (privacy) {
        // Zero is formatted in place of the amount, so neither the digits nor the padding depend
        // on it. In VTN the text is #.######## after the blanks.
        value = format(unit, 0, false, separators, true).replace(QLatin1Char('0'), QLatin1Char('#'));
    } else {
        value = format(unit, amount, false, separators, true);
    }
    return value + QLatin1Char(' ') + shortName(unit);
}

bool ValtrinUnits::parse(int unit, const QString& value, CAmount* val_out)
{
    if (!valid(unit) || value.isEmpty()) return false;
    const int num_decimals = decimals(unit);

    // Blanks and thin spaces only group digits; drop them.
    QString cleaned;
    cleaned.reserve(value.size());
    for (const QChar c : value) {
        if (c.isSpace() || c == QChar(THIN_SP_CP)) continue;
        cleaned.append(c);
    }

    const QStringList parts = cleaned.split(QLatin1Char('.'));
    if (parts.size() > 2) return false; // more than one decimal point
    const QString whole = parts[0];
    const QString decimals_text = parts.size() > 1 ? parts[1] : QString();
    if (decimals_text.size() > num_decimals) return false; // finer than the unit
    // One side of the point may be empty, so ".5" and "5." are read, but a lone point or text made
    // only of blanks is refused.
    if (whole.isEmpty() && decimals_text.isEmpty()) return false;

    // The digits of the whole part, then the decimals padded to the unit's
    // count, read as one number of mottlins with an overflow check.
    const QString digits = whole + decimals_text.leftJustified(num_decimals, QLatin1Char('0'));
    uint64_t result = 0;
    // The bound is the 64-bit type, not MAX_MONEY, so a value above maxMoney can still be parsed.
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<CAmount>::max());
    for (const QChar c : digits) {
        // Signs, letters and digits outside ASCII end here.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        const uint64_t digit = static_cast<uint64_t>(c.unicode() - '0');
        // Tested before multiplying, so result never exceeds the limit. At 922337203685477580 a
        // next digit 7 just fits, while 8 lowers the bound to 922337203685477579 and is refused.
        if (result > (limit - digit) / 10) return false; // beyond a 64-bit amount
        result = result * 10 + digit;
    }
    if (val_out) *val_out = static_cast<CAmount>(result);
    return true;
}

QString ValtrinUnits::getAmountColumnTitle(int unit)
{
    QString amountTitle = tr("Amount");
    if (valid(unit)) amountTitle += QStringLiteral(" (") + shortName(unit) + QLatin1Char(')');
    return amountTitle;
}

int ValtrinUnits::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invalid root index has rows.
    if (parent.isValid()) return 0;
    return unitlist.size();
}

QVariant ValtrinUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= unitlist.size()) return QVariant();
    const int unit = unitlist.at(row);
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole:
        return QVariant(longName(unit));
    case Qt::ToolTipRole:
        return QVariant(description(unit));
    case UnitRole:
        // Gives the unit id itself, so a caller need not rely on row numbers matching ids.
        return QVariant(unit);
    default:
        return QVariant();
    }
}
