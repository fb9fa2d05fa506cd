// Text forms of addresses (every destination kind, extension-block stealth
// addresses included), private keys (wallet import format) and BIP32
// extended keys, for the selected network.
//
// Each form is Base58Check of the network's version prefix and the key's
// bytes. Decoding never reports why it failed: bad text gives an invalid key
// and callers word their own error. Secrets pass through buffers that are
// wiped before they are released.
//
// Thread safety: reads only the chain parameters, which are fixed once
// start-up has selected the network.
#ifndef QRV_KEY_IO_H_
#define QRV_KEY_IO_H_

#include <key.h>
#include <pubkey.h>
#include <script/standard.h>

#include <string>

class CChainParams;

// The address text of `dest` for the selected network; the empty text for
// CNoDestination and for witness programs that have no address form.
std::string EncodeDestination(const CTxDestination& dest);
// CNoDestination unless `str` is an address of the network. Stealth addresses
// decode only when both keys are points on the curve.
CTxDestination DecodeDestination(const std::string& str);
CTxDestination DecodeDestination(const std::string& str, const CChainParams& params);
bool IsValidDestinationString(const std::string& str);
bool IsValidDestinationString(const std::string& str, const CChainParams& params);

// Prefix SECRET_KEY, the 32 secret bytes, and 0x01 for a compressed key.
// REQUIRES: key.IsValid().
std::string EncodeSecret(const CKey& key);
// An invalid key unless `str` is a secret of this network.
CKey DecodeSecret(const std::string& str);

// Prefix EXT_PUBLIC_KEY or EXT_SECRET_KEY, then the 74-byte form.
std::string EncodeExtKey(const CExtKey& extkey);
std::string EncodeExtPubKey(const CExtPubKey& extpubkey);
// A default (invalid) key unless `str` is an extended key of this network.
CExtKey DecodeExtKey(const std::string& str);
CExtPubKey DecodeExtPubKey(const std::string& str);

#endif  // QRV_KEY_IO_H_
