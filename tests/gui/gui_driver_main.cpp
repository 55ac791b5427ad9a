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
//   tm7xx-gui-driver tab TITLE INDEX [ID] selects a page of the window's tab
//                                        control (ID, default the main window's)
//   tm7xx-gui-driver row TITLE INDEX     selects row INDEX of the window's
//                                        Printers list with the arrow keys
//   tm7xx-gui-driver key TITLE VK        presses key VK (a number) on that list
//   tm7xx-gui-driver menu DOWNS          waits for a popup menu, then presses
//                                        Down DOWNS times and Enter
//   tm7xx-gui-driver open-file PATH      waits for the Open dialog, types PATH
//                                        and presses Open
//   tm7xx-gui-driver click TITLE ID      presses the button ID somewhere in that
//                                        window (on any of its pages)
//   tm7xx-gui-driver dropdown TITLE ID   clicks the arrow of the split button ID
//   tm7xx-gui-driver settext TITLE ID TEXT  sets the text of control ID
//
// Exit code 0 on success, 1 when the window was not found, 2 on a usage error.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The first visible dialog (all we look for) of that title: a hidden one of the
// same title may lie above it.
HWND FindVisible(const wchar_t* title) {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", title); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32770", title))
        if (IsWindowVisible(w))
            return w;
    return nullptr;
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

// The first control with that id among the window's descendants.
HWND FindControl(HWND window, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            if (GetDlgCtrlID(child) != s->id)
                return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A key pressed on a window of another process: the window reads its own queue.
void PostKey(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

HWND WaitForMenu() {
    for (int waited = 0; waited < 20000; waited += 50) {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr))
            if (IsWindowVisible(w))
                return w;
        Sleep(50);
    }
    return nullptr;
}

HWND WaitFor(const wchar_t* title) {
    for (int waited = 0; waited < 60000; waited += 100) {
        if (HWND window = FindVisible(title))
            return window;
        Sleep(100);
    }
    return nullptr;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && std::wcscmp(argv[1], L"wait") == 0)
        return Wait(argv[2], argv[3]);
    if (argc >= 4 && std::wcscmp(argv[1], L"syscommand") == 0) {
        HWND window = WaitFor(argv[2]);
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
        const int tabId = argc >= 5 ? _wtoi(argv[4]) : 1039;
        HWND tab = window ? GetDlgItem(window, tabId) : nullptr;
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
    if (argc >= 4 && (std::wcscmp(argv[1], L"row") == 0 || std::wcscmp(argv[1], L"key") == 0)) {
        HWND window = FindVisible(argv[2]);
        HWND list = window ? FindControl(window, 1027) : nullptr;
        if (list == nullptr)
            return 1;
        if (std::wcscmp(argv[1], L"key") == 0) {
            PostKey(list, static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 0)));
            return 0;
        }
        PostKey(list, VK_HOME);
        for (int i = _wtoi(argv[3]); i > 0; --i)
            PostKey(list, VK_DOWN);
        SendMessageTimeoutW(list, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
        return 0;
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"menu") == 0) {
        HWND menu = WaitForMenu();
        if (menu == nullptr)
            return 1;
        for (int i = _wtoi(argv[2]); i > 0; --i)
            PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        return 0;
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"open-file") == 0) {
        HWND open = WaitFor(L"Open");
        if (open == nullptr)
            return 1;
        // The file name box: a combo box (cmb13) or an edit (edt1).
        HWND name = GetDlgItem(open, 0x47C);
        if (name == nullptr)
            name = GetDlgItem(open, 0x480);
        if (name == nullptr)
            return 1;
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
        PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(open, IDOK)));
        return 0;
    }
    if (argc >= 4 && std::wcscmp(argv[1], L"click") == 0) {
        HWND window = FindVisible(argv[2]);
        HWND button = window ? FindControl(window, _wtoi(argv[3])) : nullptr;
        if (button == nullptr)
            return 1;
        PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (argc >= 4 && std::wcscmp(argv[1], L"dropdown") == 0) {
        HWND window = FindVisible(argv[2]);
        HWND button = window ? FindControl(window, _wtoi(argv[3])) : nullptr;
        if (button == nullptr)
            return 1;
        RECT client{};
        GetClientRect(button, &client);
        const LPARAM at = MAKELPARAM(client.right - 4, client.bottom / 2);
        PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(button, WM_LBUTTONUP, 0, at);
        return 0;
    }
    if (argc >= 5 && std::wcscmp(argv[1], L"settext") == 0) {
        HWND window = WaitFor(argv[2]);
        HWND control = window ? FindControl(window, _wtoi(argv[3])) : nullptr;
        if (control == nullptr)
            return 1;
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        return 0;
    }
    std::fputs("usage: tm7xx-gui-driver wait TITLE FILE | syscommand TITLE ID | close TITLE |\n"
               "                        resize TITLE W H | tab TITLE INDEX [ID] |\n"
               "                        row TITLE INDEX | key TITLE VK | menu DOWNS |\n"
               "                        open-file PATH | click TITLE ID |\n"
               "                        dropdown TITLE ID | settext TITLE ID TEXT\n",
               stderr);
    return 2;
}
