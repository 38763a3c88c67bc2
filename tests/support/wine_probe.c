/* Started by the test command to learn whether this machine's Wine runs
   programs of this build's kind at all; with the argument "window" it also
   makes and destroys a window, which starts Wine's desktop before the tests
   do. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "window") == 0) {
        HWND w = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        if (!w) return 1;
        DestroyWindow(w);
    }
    puts("wine probe ran");
    return 42;
}
