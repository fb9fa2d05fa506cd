#include <util/url.h>

#include <cstdio>

UrlDecodeFn* const URL_DECODE = urlDecode;

int main(int argc, char* argv[])
{
    std::fputs("quorvalenton-qt: the graphical program is not built yet\n", stderr);
    return 1;
}
