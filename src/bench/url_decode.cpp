// The program's URL decoder, as quorvalentond sets it: the wallet's RPC,
// which comes along with the wallet client, reads the wallet name of
// "/wallet/<name>" through it.
#include <util/url.h>

UrlDecodeFn* const URL_DECODE = urlDecode;
