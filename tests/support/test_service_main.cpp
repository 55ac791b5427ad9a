// A service of our own for the service-control tests under Wine. It runs as
// "tm7xx-test-service.exe NAME CONTROL_FILE EVENT_FILE": each start and stop
// reads CONTROL_FILE ("pending_ms wait_hint checkpoint_ms"; pending_ms -1 means
// it stays pending for good), reports the pending state for that long with that
// wait hint, raising its check point every checkpoint_ms (0: never), and appends
// "start NAME" / "stop NAME" to EVENT_FILE when the request arrives.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::wstring g_name, g_control, g_events;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stop = nullptr;

struct Behaviour {
    long pendingMs = 0;
    DWORD waitHint = 0;
    DWORD checkpointMs = 0;
};

Behaviour ReadBehaviour() {
    Behaviour b;
    if (FILE* f = _wfopen(g_control.c_str(), L"r")) {
        unsigned long hint = 0, checkpoint = 0;
        if (fscanf(f, "%ld %lu %lu", &b.pendingMs, &hint, &checkpoint) == 3) {
            b.waitHint = hint;
            b.checkpointMs = checkpoint;
        }
        fclose(f);
    }
    return b;
}

void Event(const char* what) {
    if (FILE* f = _wfopen(g_events.c_str(), L"a")) {
        fprintf(f, "%s %ls\n", what, g_name.c_str());
        fclose(f);
    }
}

void Report(DWORD state, DWORD checkPoint, DWORD waitHint) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWin32ExitCode = NO_ERROR;
    g_status.dwCheckPoint = checkPoint;
    g_status.dwWaitHint = waitHint;
    SetServiceStatus(g_handle, &g_status);
}

// Stays in the pending state as the control file says, then reports the final one.
void Pending(DWORD pending, DWORD final) {
    const Behaviour b = ReadBehaviour();
    DWORD checkPoint = 1;
    Report(pending, checkPoint, b.waitHint);
    const ULONGLONG start = GetTickCount64();
    ULONGLONG lastRaise = start;
    while (b.pendingMs < 0 || GetTickCount64() - start < static_cast<ULONGLONG>(b.pendingMs)) {
        Sleep(20);
        if (b.checkpointMs != 0 && GetTickCount64() - lastRaise >= b.checkpointMs) {
            lastRaise = GetTickCount64();
            Report(pending, ++checkPoint, b.waitHint);
        }
    }
    Report(final, 0, 0);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        Event("stop");
        SetEvent(g_stop);
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE)
        return NO_ERROR;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), Handler, nullptr);
    if (g_handle == nullptr)
        return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Event("start");
    Pending(SERVICE_START_PENDING, SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    Pending(SERVICE_STOP_PENDING, SERVICE_STOPPED);
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4)
        return 2;
    g_name = argv[1];
    g_control = argv[2];
    g_events = argv[3];
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
