// Start-up of TM7xxGUtil.exe, step by step, and the whole program's run.
#pragma once

#include <windows.h>

namespace orva {

// Enables one privilege in the process's own token. True only when the token
// really has it enabled afterwards; failures (not elevated) are silent.
bool EnablePrivilege(const wchar_t* name);

// Lets the messages of a file dropped from a non-elevated program through the
// message filter of our elevated process: WM_DROPFILES, WM_COPYDATA and
// WM_COPYGLOBALDATA (73).
void AllowDroppedFiles();

// The program: start-up, the main dialog until it closes, teardown. Returns the
// process exit code, which is 0 in every case.
int RunTm7xxGUtil(HINSTANCE instance);

} // namespace orva
