/*
 * Converts between payment URIs and SendCoinsRecipient, in both directions. The text overload of
 * the parser only normalises the prefix and hands over to the QUrl overload, which does all the
 * checking. The formatter percent-encodes label and message, and the parser decodes them again.
 */
#include <qt/guiutil_uri.h>

#include <qt/sendcoinsrecipient.h>
#include <qt/valtrinunits.h>

#include <amount.h>

#include <QUrl>
#include <QUrlQuery>

namespace GUIUtil {

const QString URI_SCHEME = QStringLiteral("quorvalenton");

bool parseValtrinURI(const QUrl& uri, SendCoinsRecipient* out)
{
    // QUrl keeps the scheme in lower case whatever was typed.
    if (!uri.isValid() || uri.scheme() != URI_SCHEME) return false;

    // Filled separately and copied to `out` only at the end, so a refusal halfway leaves the
    // caller's recipient untouched.
    SendCoinsRecipient rv;
    rv.address = uri.path(QUrl::FullyDecoded);
    // Some desktops append a slash when they pass a URI on.
    if (rv.address.endsWith(QLatin1Char('/'))) rv.address.chop(1);

    const QUrlQuery query(uri);
    // Items are split before decoding, so "%26" inside a value does not start a new item. When a
    // key is repeated, the last non-skipped value wins.
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        QString key = item.first;
        const bool required = key.startsWith(QLatin1String("req-"));
        // "req-amount" becomes "amount" and takes the same branch as the plain key.
        if (required) key.remove(0, 4);

        if (key == QLatin1String("label")) {
            rv.label = item.second;
        } else if (key == QLatin1String("message")) {
            rv.message = item.second;
        } else if (key == QLatin1String("amount")) {
            // An empty amount counts as not given, not as an error.
            if (item.second.isEmpty()) continue;
            CAmount amount;
            // `amount` has no initial value, so the range check must come after a successful
            // parse.
            if (!ValtrinUnits::parse(ValtrinUnits::VTN, item.second, &amount) || !MoneyRange(amount)) return false;
            rv.amount = amount;
        } else if (required) {
            // The payer asks for something we do not understand: paying
            // without it could pay the wrong way.
            return false;
        }
    }
    if (out) *out = rv;
    return true;
}

bool parseValtrinURI(QString uri, SendCoinsRecipient* out)
{
    const QString slashed = URI_SCHEME + QStringLiteral("://");
    if (uri.startsWith(slashed, Qt::CaseInsensitive)) {
        // With the slashes kept, QUrl would take the address for a host name and leave the path
        // empty.
        uri.replace(0, slashed.size(), URI_SCHEME + QLatin1Char(':'));
    }
    return parseValtrinURI(QUrl(uri), out);
}

QString formatValtrinURI(const SendCoinsRecipient& info)
{
    QString ret = URI_SCHEME + QLatin1Char(':') + info.address;
    QChar separator = QLatin1Char('?');
    // The first item follows '?', later ones '&': label "A&B" and message "x" give
    // "?label=A%26B&message=x".
    const auto add = [&](const QString& key, const QString& value) {
        ret += separator + key + QLatin1Char('=') + value;
        separator = QLatin1Char('&');
    };
    if (info.amount) {
        add(QStringLiteral("amount"),
            ValtrinUnits::format(ValtrinUnits::VTN, info.amount, false, ValtrinUnits::SeparatorStyle::NEVER));
    }
    if (!info.label.isEmpty()) add(QStringLiteral("label"), QString::fromLatin1(QUrl::toPercentEncoding(info.label)));
    if (!info.message.isEmpty()) {
        add(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(info.message)));
    }
    return ret;
}

} // namespace GUIUtil
