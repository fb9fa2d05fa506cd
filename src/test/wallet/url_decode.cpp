// The program's URL decoder, as quorvalentond sets it: the wallet's RPC reads
// the wallet name of "/wallet/<name>" through it, and without one every such
// request would reach the only loaded wallet. Every test program that links
// the wallet client (and with it the wallet's command table) defines it once.
#include <util/url.h>

UrlDecodeFn* const URL_DECODE = urlDecode;
