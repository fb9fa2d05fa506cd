/*
 * Splits address checking in two: one validator edits the text in place and judges single
 * characters, the other leaves it unchanged and judges the whole string.
 */
#include <qt/valtrinaddressvalidator.h>

#include <key_io.h>

ValtrinAddressEntryValidator::ValtrinAddressEntryValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ValtrinAddressEntryValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);

    // Intermediate rather than Invalid, so that a line edit lets its user clear the field.
    if (input.isEmpty()) return QValidator::Intermediate;

    // Pasted addresses often carry blanks and invisible marks (zero-width
    // spaces, direction marks, byte-order marks): drop them.
    for (int idx = 0; idx < input.size();) {
        const QChar ch = input.at(idx);
        const bool removeChar = ch.isSpace() || ch == QChar(0x200B) || ch == QChar(0xFEFF) ||
                                ch.category() == QChar::Other_Format;
        if (removeChar) {
            // The index stays put because the next character moves into this place: in "a b",
            // removing index 1 brings "b" there.
            input.remove(idx, 1);
        } else {
            ++idx;
        }
    }

    // Base58 and bech32 addresses (extension-block ones included) use
    // letters and digits only.
    State state = QValidator::Acceptable;
    for (const QChar ch : input) {
        const ushort c = ch.unicode();
        // Plain ASCII ranges, so accented letters and non-Latin digits fail.
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            state = QValidator::Invalid;
            break;
        }
    }
    return state;
}

ValtrinAddressCheckValidator::ValtrinAddressCheckValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ValtrinAddressCheckValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    if (IsValidDestinationString(input.toStdString())) return QValidator::Acceptable;
    // A half-typed address is Invalid too, never Intermediate, so as a line edit's input validator
    // this would block typing.
    return QValidator::Invalid;
}
