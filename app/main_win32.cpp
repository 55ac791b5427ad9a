// TM7xxGUtil.exe: the command line is ignored; the exit code is always 0.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return orva::RunTm7xxGUtil(instance);
}
