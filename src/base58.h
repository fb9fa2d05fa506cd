// Base58 and Base58Check: the text codec of key-hash and script-hash
// addresses, private keys and extended keys.
//
// Base58 writes a byte string as a big number in 58 symbols that leave out
// the look-alikes 0, O, I and l; each leading zero byte becomes a "1".
// Base58Check appends the first 4 bytes of the double SHA-256 of the payload
// so that typing errors are caught.
//
// Decoders never throw: bad text gives false. Their work is bounded by the
// caller's `max_ret_len`, so over-long text is refused early.
//
// Thread safety: stateless.
#ifndef QRV_BASE58_H_
#define QRV_BASE58_H_

#include <attributes.h>
#include <span.h>

#include <string>
#include <vector>

// Base58 text of `input`; the empty text for no bytes.
std::string EncodeBase58(Span<const unsigned char> input);

// Decodes Base58 text, allowing white space (space, \t..\r) before and
// after it but not inside it. False when a character is outside the
// alphabet or the result would exceed `max_ret_len` bytes; `vchRet` is
// replaced only on success. The string form also fails on an embedded NUL.
NODISCARD bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet, int max_ret_len);
NODISCARD bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len);

// Base58 of the payload followed by its 4-byte checksum.
std::string EncodeBase58Check(Span<const unsigned char> input);

// Decodes Base58Check text into a payload of at most `max_ret_len` bytes
// (checksum excluded). On failure `vchRet` is cleared, except for text with
// an embedded NUL, which is refused before anything is touched.
NODISCARD bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len);

#endif // QRV_BASE58_H_
