// Sleeps for a minute without touching its standard streams.
#include <unistd.h>

int main() {
    ::sleep(60);
    return 0;
}
