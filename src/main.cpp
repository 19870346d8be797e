// Program entry. Interim until the entry and the application land.
#include <cstdio>

int main() {
    std::fputs("Orvanta " ORVANTA_VERSION "\n", stdout);
    return 0;
}
