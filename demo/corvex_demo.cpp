#include <cstdio>

int main() {
    std::printf("corvex demo\n");
    return 0;
}
