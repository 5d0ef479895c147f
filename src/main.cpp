// Velmora's program entry. The network service that serves real clients is
// not built yet: until then the program says so and ends.
#include <cstdio>

int main()
{
    std::fputs("velmora: the network service is not built yet; see README.md\n", stderr);
    return 0;
}
