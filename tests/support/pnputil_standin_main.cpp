// A stand-in for the system's pnputil.exe in the tests: it appends its command
// line to the file named by TM7XX_PNPUTIL_RECORD, writes the text of the file
// named by TM7XX_PNPUTIL_OUTPUT to its standard output as many times as
// TM7XX_PNPUTIL_REPEAT says (default once), and exits with TM7XX_PNPUTIL_EXIT
// (default 0).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::wstring Env(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
    return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}
} // namespace

int wmain() {
    const std::wstring record = Env(L"TM7XX_PNPUTIL_RECORD");
    if (!record.empty())
        if (FILE* f = _wfopen(record.c_str(), L"ab")) {
            const wchar_t* line = GetCommandLineW();
            char utf8[8192] = {};
            WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
            fprintf(f, "%s\n", utf8);
            fclose(f);
        }
    std::string text;
    const std::wstring output = Env(L"TM7XX_PNPUTIL_OUTPUT");
    if (!output.empty())
        if (FILE* f = _wfopen(output.c_str(), L"rb")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                text.append(buffer, n);
            fclose(f);
        }
    const std::wstring repeat = Env(L"TM7XX_PNPUTIL_REPEAT");
    const long times = repeat.empty() ? 1 : std::wcstol(repeat.c_str(), nullptr, 10);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (long i = 0; i < times; ++i) {
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    const std::wstring code = Env(L"TM7XX_PNPUTIL_EXIT");
    return code.empty() ? 0 : static_cast<int>(std::wcstoul(code.c_str(), nullptr, 10));
}
