// The display units of amounts and their text forms.
//
// An amount is a count of mottlins (CAmount). Four units show it: VTN
// (10^8 mottlins, 8 decimals), mVTN (10^5, 5), uVTN (10^2, 2) and MOT (1, no
// decimals). `format` writes any 64-bit amount exactly; `parse` reads what a
// user typed and refuses what does not fit a 64-bit amount or carries more
// decimals than the unit has.
//
// The class is also a list model of the units for combo boxes: one row per
// unit, the long name as text, the description as tool tip and the unit id
// under `UnitRole`.
#ifndef QRV_QT_VALTRINUNITS_H
#define QRV_QT_VALTRINUNITS_H

#include <amount.h>

#include <QAbstractListModel>
#include <QString>

#include <cstdint>

//! U+2009 THIN SPACE: groups the digits of amounts.
#define THIN_SP_CP 0x2009
#define THIN_SP_UTF8 "\xE2\x80\x89"
#define THIN_SP_HTML "&thinsp;"

class ValtrinUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit ValtrinUnits(QObject* parent);

    //! Unit ids; their order is the order of `availableUnits`.
    enum Unit { VTN = 0, mVTN = 1, uVTN = 2, MOT = 3 };

    //! When the integer part of an amount is grouped in threes.
    enum class SeparatorStyle {
        NEVER = 0,    //!< never
        STANDARD = 1, //!< when it has more than 4 digits
        ALWAYS = 2,   //!< when it has more than 3 digits
    };

    //! The four unit ids in their fixed order.
    static QList<int> availableUnits();
    //! Whether `unit` is one of them.
    static bool valid(int unit);
    //! "QRV", "mQRV", "µQRV", "mottlin"; "???" for an unknown unit.
    static QString longName(int unit);
    //! As `longName`, except "uQRV" and "mot" (ASCII-only forms).
    static QString shortName(int unit);
    //! A sentence describing the unit; empty for an unknown unit.
    static QString description(int unit);
    //! Mottlins in one unit; 100000000 for an unknown unit.
    static qint64 factor(int unit);
    //! Digits after the point; 0 for an unknown unit.
    static int decimals(int unit);

    //! The amount in `unit`: "-" before a negative amount, "+" before a
    //! positive one when `plussign`, the grouped integer part, and "." with
    //! the unit's decimals (none for MOT). With `justify` the integer part is
    //! padded with blanks on the left to the width of the largest amount.
    //! Empty for an unknown unit. Exact for every 64-bit value.
    static QString format(int unit, const CAmount& amount, bool plussign = false,
                          SeparatorStyle separators = SeparatorStyle::STANDARD, bool justify = false);
    //! `format`, a blank and the short name.
    static QString formatWithUnit(int unit, const CAmount& amount, bool plussign = false,
                                  SeparatorStyle separators = SeparatorStyle::STANDARD);
    //! `formatWithUnit` as HTML: thin spaces as entities, in a no-wrap span.
    static QString formatHtmlWithUnit(int unit, const CAmount& amount, bool plussign = false,
                                      SeparatorStyle separators = SeparatorStyle::STANDARD);
    //! The amount justified with its short name; with `privacy` the zero
    //! amount's text with every "0" replaced by "#", the same for every
    //! amount. Meant for amounts >= 0.
    static QString formatWithPrivacy(int unit, const CAmount& amount, SeparatorStyle separators, bool privacy);

    //! Reads `value` in `unit` into `*val_out` (when not null). Blanks and
    //! thin spaces are dropped first; then digits with at most one "." and
    //! at most the unit's decimals after it. False, leaving `*val_out`
    //! alone, for an unknown unit, empty or malformed text, a sign, too
    //! many decimals or a value beyond a 64-bit amount.
    static bool parse(int unit, const QString& value, CAmount* val_out);

    //! "Amount (" + short name + ")"; "Amount" for an unknown unit.
    static QString getAmountColumnTitle(int unit);

    //! Roles of the list model.
    enum RoleIndex {
        UnitRole = Qt::UserRole //!< the unit id
    };
    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    //! Largest amount there is.
    static CAmount maxMoney();

private:
    QList<int> unitlist;
};

typedef ValtrinUnits::Unit ValtrinUnit;

#endif // QRV_QT_VALTRINUNITS_H
