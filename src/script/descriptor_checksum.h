// The 8-character checksum after "#" in output descriptor texts.
//
// The checksum is a BCH code over 5-bit symbols with a 40-bit state
// (BIP 380), so typing errors in a descriptor are caught before it is used.
// Only the 95 characters of INPUT_CHARSET may appear before the "#".
//
// Thread safety: stateless.
#ifndef QRV_SCRIPT_DESCRIPTOR_CHECKSUM_H_
#define QRV_SCRIPT_DESCRIPTOR_CHECKSUM_H_

#include <attributes.h>
#include <span.h>

#include <string>

// Checks the checksum after a "#" in `sp`, if there is one (it must be there
// when `require_checksum`). On success narrows `sp` to the text before the
// "#" and stores the computed checksum in `out_checksum` when given; on
// failure leaves `sp` alone and fills `error`. A character outside
// INPUT_CHARSET fails whether or not a checksum is given.
NODISCARD bool CheckChecksum(Span<const char>& sp, bool require_checksum, std::string& error, std::string* out_checksum = nullptr);

// The checksum of the text before any "#", after checking a checksum that
// is present; the empty text when the check fails.
std::string GetDescriptorChecksum(const std::string& descriptor);

// The text, "#" and its checksum. REQUIRES: every character is in
// INPUT_CHARSET (else the text gets an empty checksum after the "#").
std::string AddChecksum(const std::string& str);

#endif // QRV_SCRIPT_DESCRIPTOR_CHECKSUM_H_
