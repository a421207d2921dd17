// A helper program that a hostile plug-in starts: it lingers for a minute.
#include <windows.h>

int main() {
    Sleep(60000);
    return 0;
}
