// What a user does to the Printers page's list, played by the tests: files
// dropped on it, and a popup menu answered with the keyboard.
#pragma once

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orva::test {

// Files dropped at a point of the list view's client area, as the shell hands them over.
inline HDROP MakeDrop(POINT point, const std::vector<std::wstring>& files) {
    size_t chars = 1;
    for (const std::wstring& f : files)
        chars += f.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = point;
    drop->fWide = TRUE;
    auto* text = reinterpret_cast<wchar_t*>(drop + 1);
    for (const std::wstring& f : files) {
        std::copy(f.begin(), f.end(), text);
        text += f.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// Answers the next popup menu of this process from a helper thread, as a user
// with the keyboard would: reads its items, then picks the item with the
// given text (arrow keys, Enter), or closes it with Esc when pick is empty.
class MenuPicker {
  public:
    explicit MenuPicker(std::wstring pick, int waitMs = 10000)
        : pick_(std::move(pick)), waitMs_(waitMs), thread_([this] { Run(); }) {}
    ~MenuPicker() { Join(); }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // The menu's items in order (separators as empty texts); empty when no
    // menu opened.
    std::vector<std::wstring> items() {
        Join();
        return items_;
    }
    // Where the menu opened, on the screen.
    RECT rect() {
        Join();
        return rect_;
    }

  private:
    static HWND OpenMenu() {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(w))
                return w;
        }
        return nullptr;
    }
    void Run() {
        HWND menu = nullptr;
        for (int waited = 0; waited < waitMs_ && (menu = OpenMenu()) == nullptr; waited += 20)
            Sleep(20);
        if (menu == nullptr)
            return;
        GetWindowRect(menu, &rect_);
        const HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
        int downs = 0, target = -1;
        for (int i = 0, n = GetMenuItemCount(items); i < n; ++i) {
            wchar_t text[256] = {};
            GetMenuStringW(items, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            items_.push_back(text);
            if (text[0] != L'\0' && target < 0) {
                ++downs;
                if (pick_ == text)
                    target = i;
            }
        }
        if (target < 0) {
            PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
            return;
        }
        for (int i = 0; i < downs; ++i)
            PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }

    std::wstring pick_;
    int waitMs_;
    std::vector<std::wstring> items_;
    RECT rect_{};
    std::thread thread_;
};

} // namespace orva::test
