// Answers the program's real message boxes from a helper thread while the
// test's thread sits in the box's modal loop: find the box by its caption,
// read its text, buttons and icon, press a button.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orva::test {

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool yes = false, no = false, ok = false; // which buttons it has
    bool errorIcon = false, questionIcon = false, infoIcon = false, warningIcon = false;
};

class BoxAnswerer {
public:
    struct Answer {
        std::wstring caption;
        int button; // IDOK, IDYES, IDNO
    };
    // Waits for each box in turn (at most waitMs for each) and presses its button.
    explicit BoxAnswerer(std::vector<Answer> answers, int waitMs = 10000)
        : answers_(std::move(answers)), waitMs_(waitMs), thread_([this] { Run(); }) {}
    ~BoxAnswerer() { Join(); }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // The boxes answered, in order (call after the action returned).
    std::vector<SeenBox> seen() {
        Join();
        return seen_;
    }

private:
    static std::wstring Text(HWND box, int id) {
        wchar_t buffer[1024] = {};
        GetDlgItemTextW(box, id, buffer, 1024);
        return buffer;
    }
    // The icon of the box's icon control (a static with SS_ICON).
    static HICON BoxIcon(HWND box) {
        HICON icon = nullptr;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM out) -> BOOL {
                wchar_t cls[32] = {};
                GetClassNameW(child, cls, 32);
                if (lstrcmpiW(cls, L"Static") == 0 &&
                    (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                    *reinterpret_cast<HICON*>(out) =
                        reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&icon));
        return icon;
    }
    void Run() {
        for (const Answer& answer : answers_) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
            HWND box = nullptr;
            while (std::chrono::steady_clock::now() < end) {
                box = FindWindowW(L"#32770", answer.caption.c_str());
                if (box != nullptr && IsWindowVisible(box))
                    break;
                box = nullptr;
                Sleep(20);
            }
            if (box == nullptr)
                return;
            SeenBox seen;
            seen.caption = answer.caption;
            seen.text = Text(box, 0xFFFF); // the message box's text control
            seen.yes = GetDlgItem(box, IDYES) != nullptr;
            seen.no = GetDlgItem(box, IDNO) != nullptr;
            seen.ok = GetDlgItem(box, IDOK) != nullptr;
            const HICON icon = BoxIcon(box);
            seen.errorIcon = icon != nullptr && icon == LoadIconW(nullptr, IDI_ERROR);
            seen.questionIcon = icon != nullptr && icon == LoadIconW(nullptr, IDI_QUESTION);
            seen.infoIcon = icon != nullptr && icon == LoadIconW(nullptr, IDI_INFORMATION);
            seen.warningIcon = icon != nullptr && icon == LoadIconW(nullptr, IDI_WARNING);
            seen_.push_back(seen);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer.button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, answer.button)));
            // Wait until it is gone, so the next answer finds the next box.
            while (IsWindow(box) && std::chrono::steady_clock::now() < end + std::chrono::seconds(5))
                Sleep(10);
        }
    }

    std::vector<Answer> answers_;
    int waitMs_;
    std::vector<SeenBox> seen_;
    std::thread thread_;
};

// A hidden top-level window for a page to live in.
class PageParent {
public:
    PageParent()
        : hwnd_(CreateWindowExW(0, L"STATIC", L"page parent", WS_OVERLAPPED | WS_CLIPCHILDREN, 0, 0,
                                800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~PageParent() {
        if (hwnd_ != nullptr)
            DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_;
};

// Sends the page the activation notification the tab host sends; returns its answer.
inline LRESULT SendPageNotify(HWND page, int code) {
    NMHDR header{};
    header.hwndFrom = GetParent(page);
    header.idFrom = 0;
    header.code = static_cast<UINT>(code);
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    return GetWindowLongPtrW(page, DWLP_MSGRESULT);
}

// Clicks a push button or check box the way the user does (the control
// changes its state and tells the dialog).
inline void Click(HWND dialog, int id) {
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

inline std::wstring ItemText(HWND dialog, int id) {
    wchar_t buffer[1024] = {};
    GetDlgItemTextW(dialog, id, buffer, 1024);
    return buffer;
}

// Lets timers and posted messages of this thread run for a while, or until done().
template <class Done>
bool PumpUntil(int ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        Sleep(20);
    }
    return done();
}

} // namespace orva::test
