// tm7xx-gui-driver: drives a running TM7xxGUtil.exe from outside by window
// messages, for `make gui` (tools/gui-shots.sh), which takes the screenshots.
//
//   tm7xx-gui-driver wait TITLE FILE     waits (at most 60 s) until a visible
//                                        top-level window with that caption
//                                        exists, writes "WxH+X+Y" of its frame
//                                        to FILE
//   tm7xx-gui-driver syscommand TITLE ID posts WM_SYSCOMMAND ID to that window
//   tm7xx-gui-driver close TITLE         posts WM_CLOSE to that window
//   tm7xx-gui-driver resize TITLE W H    gives that window's frame W x H pixels
//
// Exit code 0 on success, 1 when the window was not found, 2 on a usage error.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HWND FindVisible(const wchar_t* title) {
    HWND window = FindWindowW(L"#32770", title); // dialogs are all we look for
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

int Wait(const wchar_t* title, const wchar_t* file) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    HWND window = nullptr;
    while ((window = FindVisible(title)) == nullptr && GetTickCount64() < deadline)
        Sleep(100);
    if (window == nullptr)
        return 1;
    // Let the window finish its first paint before anyone looks at it.
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    FILE* out = _wfopen(file, L"w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top,
                 rect.left, rect.top);
    std::fclose(out);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && std::wcscmp(argv[1], L"wait") == 0)
        return Wait(argv[2], argv[3]);
    if (argc >= 4 && std::wcscmp(argv[1], L"syscommand") == 0) {
        HWND window = FindVisible(argv[2]);
        if (window == nullptr)
            return 1;
        PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 0)),
                     0);
        return 0;
    }
    if (argc >= 4 && std::wcscmp(argv[1], L"tab") == 0) {
        // Walks the main window's tab control (1039) to the page with arrow
        // keys, which select as a click does: with the page protocol.
        HWND window = FindVisible(argv[2]);
        HWND tab = window ? GetDlgItem(window, 1039) : nullptr;
        if (tab == nullptr)
            return 1;
        const int want = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
        for (int guard = 0; guard < 8; ++guard) {
            const int current = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
            if (current == want)
                return 0;
            const WPARAM key = current < want ? VK_RIGHT : VK_LEFT;
            SendMessageW(tab, WM_KEYDOWN, key, 0);
            SendMessageW(tab, WM_KEYUP, key, 0xC0000001);
        }
        return 1;
    }
    if (argc >= 5 && std::wcscmp(argv[1], L"resize") == 0) {
        HWND window = FindVisible(argv[2]);
        if (window == nullptr)
            return 1;
        const int width = _wtoi(argv[3]);
        const int height = _wtoi(argv[4]);
        // Sent, so the window has laid itself out when this returns.
        return SetWindowPos(window, nullptr, 0, 0, width, height,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 0
                   : 1;
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"close") == 0) {
        HWND window = FindVisible(argv[2]);
        if (window == nullptr)
            return 1;
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    std::fputs("usage: tm7xx-gui-driver wait TITLE FILE | syscommand TITLE ID | close TITLE |\n"
               "                        resize TITLE W H | tab TITLE INDEX\n",
               stderr);
    return 2;
}
