// Payment URIs ("quorvalenton:<address>?amount=...&label=...&message=..."):
// reading one into a recipient and writing a recipient as one.
//
// Items: "amount" in QRV (at most 8 decimals, within MAX_MONEY), "label" and
// "message", percent-decoded. An item whose name starts with "req-" is one
// the payer must understand: "req-amount", "req-label" and "req-message" are
// read like their plain forms, any other refuses the whole URI. Other unknown
// items are ignored. The address is taken as written; whether it is valid on
// the running network is the caller's check.
#ifndef QRV_QT_GUIUTIL_URI_H_
#define QRV_QT_GUIUTIL_URI_H_

#include <QString>

class QUrl;
class SendCoinsRecipient;

namespace GUIUtil {

//! The URI scheme, without the colon.
extern const QString URI_SCHEME;

//! Reads `uri` into `*out` (when `out` is not null). False when the scheme is
//! not ours, an amount does not parse or lies outside the money range, or a
//! required item is unknown; `*out` is then left as it was.
bool parseValtrinURI(const QUrl& uri, SendCoinsRecipient* out);
//! The same for a text; "quorvalenton://" is read as "quorvalenton:".
bool parseValtrinURI(QString uri, SendCoinsRecipient* out);

//! The payment URI of `info`: scheme and address, then "amount" (in QRV, when
//! not zero), "label" and "message" (percent-encoded, when not empty).
QString formatValtrinURI(const SendCoinsRecipient& info);

} // namespace GUIUtil

#endif // QRV_QT_GUIUTIL_URI_H_
