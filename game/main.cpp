// Entry point of the game's executable.
#include <cstdio>

int main(int, char **)
{
    std::printf("glimmerdeeps: the game host is not built yet; nothing to run.\n");
    return 0;
}
