// A stand-in for the system's drvstore.dll in the tests (Wine has none). It
// exports the eleven entry points the driver catalog resolves and answers the
// four it calls from a table of objects and properties in the text file named
// by TM7XX_DRVSTORE_SCRIPT, read afresh on every enumeration:
//   object TYPE NAME          an object (7 device, 2 package); properties follow
//   str {FMTID} PID TEXT      a string property (UTF-8 in the file, UTF-16 + NUL out)
//   hex {FMTID} PID HEXBYTES  a property of raw bytes ("-" for none)
//   enumfail CODE             enumerations fail with this error
#include <windows.h>

#include <devpropdef.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// One property of an object, found by the pair of format GUID and pid; bytes is exactly what a
// lookup copies out.
struct Property {
    GUID fmtid;
    DWORD pid;
    std::vector<BYTE> bytes;
};
struct Object {
    DWORD type;
    std::wstring name;
    std::vector<Property> props;
};
// An enumFail of zero means enumerations succeed; a later enumfail line overrides an earlier one.
struct Table {
    std::vector<Object> objects;
    DWORD enumFail = 0;
};

// Two passes of MultiByteToWideChar: the first sizes the result, the second fills it. For example,
// "é" is two UTF-8 bytes and gives n = 1. Empty input returns early because a zero-length call
// cannot be used for sizing.
std::wstring Widen(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Needs the braces and all eleven fields; anything less returns false, and the caller then drops
// the whole property line.
bool ParseGuid(const std::string& text, GUID& g) {
    unsigned long d1;
    unsigned int d2, d3, b[8];
    if (std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    g.Data1 = d1;
    g.Data2 = static_cast<unsigned short>(d2);
    g.Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(b[i]);
    return true;
}

// An unset variable or an unreadable file gives an empty table. Enumerations then succeed and
// report nothing, and every property lookup fails with ERROR_INVALID_PARAMETER.
Table Load() {
    Table t;
    char path[1024] = {};
    if (GetEnvironmentVariableA("TM7XX_DRVSTORE_SCRIPT", path, sizeof path) == 0)
        return t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of CRLF files, which would otherwise end up in the last word (a name, a
        // string or a hex run).
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "object") {
            Object o;
            std::string name;
            words >> o.type;
            // The name is the rest of the line after the whitespace, so it may hold spaces.
            std::getline(words >> std::ws, name);
            o.name = Widen(name);
            t.objects.push_back(o);
        } else if (kind == "enumfail") {
            words >> t.enumFail;
        } else if ((kind == "str" || kind == "hex") && !t.objects.empty()) {
            std::string guid, rest;
            Property p{};
            words >> guid >> p.pid;
            std::getline(words >> std::ws, rest);
            if (!ParseGuid(guid, p.fmtid))
                continue;
            if (kind == "str") {
                const std::wstring w = Widen(rest);
                // Zero-padded by one wchar_t for the terminator: "AB" gives (2 + 1) * 2 = 6 bytes.
                p.bytes.resize((w.size() + 1) * sizeof(wchar_t), 0);
                std::memcpy(p.bytes.data(), w.data(), w.size() * sizeof(wchar_t));
            } else if (rest != "-") {
                // Reads whole pairs of hex digits only, so a trailing odd digit is dropped: "0a1"
                // gives the single byte 0x0A.
                for (size_t i = 0; i + 1 < rest.size(); i += 2)
                    p.bytes.push_back(
                        static_cast<BYTE>(std::stoul(rest.substr(i, 2), nullptr, 16)));
            }
            // Belongs to the most recent object line.
            t.objects.back().props.push_back(p);
        }
    }
    return t;
}

using ObjectCallback = BOOL(CALLBACK*)(DWORD, LPCWSTR, void*);
using PackageCallback = BOOL(CALLBACK*)(HANDLE, LPCWSTR, const void*, void*);
} // namespace

extern "C" {

// Opening always fails; the other entry points ignore the handle they are given.
__declspec(dllexport) HANDLE WINAPI DriverStoreOpenW(LPCWSTR, LPCWSTR, DWORD, void*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}
__declspec(dllexport) BOOL WINAPI DriverStoreClose(HANDLE) {
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    DriverStoreEnumObjectsW(HANDLE, DWORD type, DWORD, ObjectCallback callback, void* context) {
    // Reloaded on every call, so a test can rewrite the script between calls.
    const Table t = Load();
    if (t.enumFail != 0) {
        SetLastError(t.enumFail);
        return FALSE;
    }
    // A callback that returns FALSE stops the walk early, but the enumeration still reports TRUE.
    for (const Object& o : t.objects)
        if (o.type == type && !callback(o.type, o.name.c_str(), context))
            break;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    DriverStoreEnumW(HANDLE store, DWORD, PackageCallback callback, void* context) {
    const Table t = Load();
    if (t.enumFail != 0) {
        SetLastError(t.enumFail);
        return FALSE;
    }
    // Each package callback receives the same 64 zeroed bytes.
    const BYTE info[64] = {};
    for (const Object& o : t.objects)
        if (o.type == 2 && !callback(store, o.name.c_str(), info, context))
            break;
    return TRUE;
}

// Only the first object matching both type and name is searched; a later object with the same type
// and name is never reached. Names are compared exactly, case included.
__declspec(dllexport) BOOL WINAPI
    DriverStoreGetObjectPropertyW(HANDLE, DWORD type, LPCWSTR name, const DEVPROPKEY* key,
                                  DEVPROPTYPE* propType, BYTE* buffer, DWORD size, DWORD* required,
                                  DWORD) {
    for (const Object& o : Load().objects) {
        if (o.type != type || o.name != name)
            continue;
        for (const Property& p : o.props) {
            if (p.pid != key->pid || std::memcmp(&p.fmtid, &key->fmtid, sizeof(GUID)) != 0)
                continue;
            if (propType)
                *propType = 0;
            // Set before the size check so a caller can query the size: a null buffer for "AB"
            // fails with ERROR_INSUFFICIENT_BUFFER and required = 6.
            if (required)
                *required = static_cast<DWORD>(p.bytes.size());
            if (buffer == nullptr || size < p.bytes.size()) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::memcpy(buffer, p.bytes.data(), p.bytes.size());
            return TRUE;
        }
        // The object exists but has no such property; ERROR_INVALID_PARAMETER below means no
        // object matched at all.
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Present because the catalog insists on all eleven; never called.
__declspec(dllexport) BOOL WINAPI DriverStoreSetObjectPropertyW() {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI DriverStoreImportW() {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI DriverStoreDeleteW() {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI DriverStoreConfigureW() {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI DriverStorePublishW() {
    return FALSE;
}
__declspec(dllexport) BOOL WINAPI DriverStoreUpdateDevicesW() {
    return FALSE;
}

} // extern "C"
