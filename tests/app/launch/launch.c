/* Starts the real program under Wine as a user would: with /? under a
   Windows version the program supports, it must show the usage text in a
   box, end with 0 once OK is pressed; under Wine's own default version it
   must show the unsupported-system box and end with -27, and with /silent
   end with -27 without a box. The version is set for the program alone
   (Wine's per-program AppDefaults key, keyed by the executable's name) and
   removed again. Exit code 0 when all hold. */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static const wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\KvUpdaterApp.exe";

struct Search {
    DWORD pid;
    HWND box;
};

static BOOL CALLBACK FindBox(HWND w, LPARAM param)
{
    struct Search* s = (struct Search*)param;
    DWORD pid = 0;
    wchar_t cls[32] = L"";
    GetWindowThreadProcessId(w, &pid);
    GetClassNameW(w, cls, 32);
    if (pid == s->pid && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
        s->box = w;
        return FALSE;
    }
    return TRUE;
}

static int SetVersion(const wchar_t* version)
{
    HKEY key;
    LONG rc;
    if (!version) {
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, KEY_SET_VALUE, &key);
        if (rc != ERROR_SUCCESS) return 1;
        RegDeleteValueW(key, L"Version");
        RegCloseKey(key);
        return 1;
    }
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, kAppDefaults, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (rc != ERROR_SUCCESS) return 0;
    rc = RegSetValueExW(key, L"Version", 0, REG_SZ, (const BYTE*)version,
                        (DWORD)((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

/* Starts the program, waits for its box, checks the box's text, presses OK
   and checks the exit code. With no text, no box may appear: a silent run
   that waits on a box would never end. */
static int Expect(const wchar_t* program, const wchar_t* args, const wchar_t* text, DWORD code)
{
    wchar_t line[1024];
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    struct Search s;
    wchar_t shown[4096] = L"";
    DWORD exitCode = 0;
    int i, ok = 1;
    swprintf(line, 1024, L"\"%ls\" %ls", program, args);
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    if (!CreateProcessW(program, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        printf("cannot start the program: error %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    s.pid = pi.dwProcessId;
    s.box = NULL;
    /* Wine may take its time to start a program; a bound, not a measure. */
    for (i = 0; text && i < 600 && !s.box; ++i) {
        EnumWindows(FindBox, (LPARAM)&s);
        if (!s.box) {
            if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
        }
    }
    if (!text) {
        wcscpy(shown, L"(none)");
    } else if (!s.box) {
        printf("%ls: no box appeared\n", args);
        ok = 0;
    } else {
        /* The system box's text is its static control 0xFFFF. */
        GetDlgItemTextW(s.box, 0xFFFF, shown, 4096);
        if (!wcsstr(shown, text)) {
            printf("%ls: the box reads \"%ls\", not \"%ls\"\n", args, shown, text);
            ok = 0;
        }
        PostMessageW(s.box, WM_COMMAND, IDOK, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        printf("%ls: the program did not end\n", args);
        TerminateProcess(pi.hProcess, 1);
        ok = 0;
    } else {
        GetExitCodeProcess(pi.hProcess, &exitCode);
        if (exitCode != code) {
            printf("%ls: exit code %ld, not %ld\n", args, (long)exitCode, (long)code);
            ok = 0;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (ok) printf("%ls: box \"%.60ls...\", exit code %ld\n", args, shown, (long)exitCode);
    return ok;
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t program[MAX_PATH];
    size_t i;
    int ok;
    if (argc < 2) return 2;
    /* A Unix path from the build reaches Wine's programs as drive Z:. */
    if (argv[1][0] == L'/') {
        swprintf(program, MAX_PATH, L"Z:%ls", argv[1]);
    } else {
        wcsncpy(program, argv[1], MAX_PATH - 1);
        program[MAX_PATH - 1] = 0;
    }
    for (i = 0; program[i]; ++i)
        if (program[i] == L'/') program[i] = L'\\';

    if (!SetVersion(L"winxp")) {
        printf("cannot set the program's Windows version\n");
        return 1;
    }
    ok = Expect(program, L"/?", L"Command Line Usage", 0);
    SetVersion(NULL);
    ok = Expect(program, L"", L"This operating system is not supported.", (DWORD)-27) && ok;
    ok = Expect(program, L"/silent", NULL, (DWORD)-27) && ok;
    return ok ? 0 : 1;
}
