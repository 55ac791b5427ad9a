// tm7xx-gui-gallery: shows the GUI tests' dialog of controls until it is
// closed, so that make gui can take a picture of the control helpers at work
// (tile list, split button, progress bar, IP address, combo box, number edit,
// and a group box with a check box on its caption line).
#include <windows.h>

#include <commctrl.h>

#include "tests/gui/controls_dialog.h"

int wmain() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_PROGRESS_CLASS |
                                                       ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    int status = 0;
    {
        // Closing the dialog ends the program.
        class Gallery : public orva::test::ControlsDialog {
        public:
            using ControlsDialog::ControlsDialog;

        protected:
            bool OnClose() override {
                End(IDCANCEL);
                return true;
            }
            void OnDestroy() override {
                ControlsDialog::OnDestroy();
                PostQuitMessage(0);
            }
        } dialog(signal);
        if (dialog.Create(nullptr) == nullptr) {
            status = 1;
        } else {
            ShowWindow(dialog.hwnd(), SW_SHOW);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (!IsDialogMessageW(dialog.hwnd(), &message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
        }
    }
    CloseHandle(signal);
    return status;
}
