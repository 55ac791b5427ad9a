// The printer lock as other processes see it: a named kernel event.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "common/text.h"
#include "comms/printer_sync.h"
#include "tests/support/test_support.h"

using namespace orva;

TEST(PrinterSyncWin32Test, HeldLockIsTheResetNamedEvent) {
    const std::wstring key = common::FromUtf8(test::UniqueName("event"));
    const std::wstring name = L"Global\\ORVA.Tm7xxSync." + key;
    {
        PrinterSync lock(key, 1000);
        HANDLE other = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
        ASSERT_NE(other, nullptr) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // taken
        CloseHandle(other);
    }
    // Released and closed by everyone: the object is gone; the next taker makes it anew.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);

    PrinterSync again(key, 0);
    HANDLE other = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(other, nullptr);
    // Another party that sets the event hands the lock on; an auto-reset event
    // lets exactly one waiter through.
    SetEvent(other);
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(other);
    CloseHandle(other);
}

TEST(PrinterSyncWin32Test, EventCarriesTheSharedAccessList) {
    const std::wstring key = common::FromUtf8(test::UniqueName("dacl"));
    PrinterSync lock(key, 1000);
    HANDLE ev = OpenEventW(READ_CONTROL, FALSE, (L"Global\\ORVA.Tm7xxSync." + key).c_str());
    ASSERT_NE(ev, nullptr) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(ev, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 3);
    struct Expected {
        const wchar_t* sid;
        DWORD mask;
    };
    // System and administrators: full access; authenticated users: wait and set.
    const Expected expected[] = {{L"S-1-5-18", GENERIC_ALL}, {L"S-1-5-32-544", GENERIC_ALL},
                                 {L"S-1-5-11", SYNCHRONIZE | EVENT_MODIFY_STATE}};
    for (DWORD i = 0; i < dacl->AceCount && i < 3; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &text));
        EXPECT_STREQ(text, expected[i].sid);
        LocalFree(text);
        // The system maps generic rights to the event's specific ones.
        if (expected[i].mask == GENERIC_ALL)
            EXPECT_TRUE(ace->Mask == GENERIC_ALL || (ace->Mask & EVENT_ALL_ACCESS) == EVENT_ALL_ACCESS)
                << std::hex << ace->Mask;
        else
            EXPECT_EQ(ace->Mask, expected[i].mask);
    }
    LocalFree(sd);
    CloseHandle(ev);
}
