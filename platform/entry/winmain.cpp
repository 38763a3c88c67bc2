// The host's start of a Windows program: the C runtime's main hands the
// arguments to the program's wWinMain as one command line without the
// program's name, as Windows does. Linked only by programs that have a
// wWinMain.
#include <windows.h>

#include <string>

#include "user32_host.h"

int main(int argc, char** argv) {
  kvwin::AnswerBoxesWithDetails();
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L' ';
    int n = MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, nullptr, 0);
    if (n <= 1) continue;
    std::wstring arg(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, &arg[0], n);
    arg.resize(static_cast<size_t>(n - 1));
    line += arg;
  }
  return wWinMain(GetModuleHandleW(nullptr), nullptr, &line[0], SW_SHOWDEFAULT);
}
