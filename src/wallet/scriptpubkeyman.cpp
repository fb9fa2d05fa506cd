#include <wallet/scriptpubkeyman.h>
