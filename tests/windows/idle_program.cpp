// Waits for a minute and ends: copied under other names, it stands for another application's
// running process in the tests.
#include <windows.h>

int main() {
    ::Sleep(60 * 1000);
    return 0;
}
