/*
 * Checks the log row format: the local date and time, then the level name padded to the same width
 * (Error plus three spaces, Success plus one), then the message converted to UTF-8.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/console_logger.h"

using namespace orva::common;

TEST(ConsoleLoggerTest, RowIsLocalTimeLevelAndText) {
    const std::string row = ConsoleLogger::FormatRow(LogLevel::Error, L"File send failed: x \u00e9");
    EXPECT_TRUE(std::regex_match(row, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} Error   File send failed: x \xC3\xA9)")))
        << row;
    EXPECT_NE(ConsoleLogger::FormatRow(LogLevel::Success, L"ok").find(" Success ok"), std::string::npos);
}
