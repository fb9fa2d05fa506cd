// The node's entry point. Start-up grows here as the node's components land;
// for now the program reports its version and exits.
#include <clientversion.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    std::printf("Quorvalenton Core version %s\n", FormatFullVersion().c_str());
    return 0;
}
