// Start-up steps that can be checked from inside a test process.
#include <gtest/gtest.h>

#include "app/startup.h"

TEST(StartupTest, UnknownPrivilegeIsNotReportedEnabled) {
    // The lookup fails, so nothing was adjusted: not "enabled".
    EXPECT_FALSE(orva::EnablePrivilege(L"SeNoSuchPrivilegeAtAll"));
}
