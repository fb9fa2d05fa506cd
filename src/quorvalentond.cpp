// The node's entry point. Start-up grows here as the node's components land;
// for now the program reports its version and exits.
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) break;
    }
    std::printf("Quorvalenton Core version v0.21.2\n");
    return 0;
}
