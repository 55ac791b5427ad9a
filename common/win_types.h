// The few Windows value types that portable records carry. On Windows they are
// the system's own; elsewhere they are laid out the same way.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};
#endif
