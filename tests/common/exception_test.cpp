/*
 * Checks the exception types: the fallback message "Exception", the error codes, printf-style
 * formatting that is applied only when arguments are passed, copying through the base class, and
 * how system error codes become messages on Windows and on POSIX.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/exception.h"

using orva::common::Exception;
using orva::common::TmException;
using orva::common::Win32Exception;

TEST(ExceptionTest, WhatFallsBackToExceptionWithoutMessage) {
    // A default or empty message falls back to "Exception"; a code given with a message is kept,
    // and it is 0 when none is given.
    EXPECT_STREQ(Exception().what(), "Exception");
    EXPECT_STREQ(Exception(std::string()).what(), "Exception");
    EXPECT_STREQ(Exception(7, "boom").what(), "boom");
    EXPECT_EQ(Exception(7, "boom").code(), 7u);
    EXPECT_EQ(Exception("boom").code(), 0u);
}

TEST(ExceptionTest, TmExceptionFormatsOnlyWithArguments) {
    // A lone text is the message itself, even when it holds a '%'.
    EXPECT_STREQ(TmException("100% busy").what(), "100% busy");
    EXPECT_STREQ(TmException("Read timeout. Read %d of %d bytes", 3, 32).what(),
                 "Read timeout. Read 3 of 32 bytes");
    // %S takes a wide string argument and %s a narrow one; both come out as narrow text.
    EXPECT_STREQ(TmException("OpenSocket for %S failed: %s", L"10.0.0.1", "refused").what(),
                 "OpenSocket for 10.0.0.1 failed: refused");
    // Formatting leaves the code at 0.
    EXPECT_EQ(TmException("x %d", 1).code(), 0u);
}

// A derived exception caught as the base and copied keeps its formatted message.
TEST(ExceptionTest, ExceptionsAreCopyableAndCaughtAsBase) {
    try {
        throw TmException("Failed to write %d bytes (%d written)", 3, 1);
    } catch (const Exception& e) {
        Exception copy = e;
        EXPECT_STREQ(copy.what(), "Failed to write 3 bytes (1 written)");
    }
}

#if defined(_WIN32)
TEST(Win32ExceptionTest, MessageCarriesHexCodeAndSystemText) {
    Win32Exception e(5); // ERROR_ACCESS_DENIED
    EXPECT_EQ(e.code(), 5u);
    const std::string text = orva::common::SystemErrorText(5);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(std::string(e.what()), "Win32 error 0x5 (" + text + ")");
    // Codes are printed in hex, so 0x102 gives "Win32 error 0x102 (" followed by the system text.
    EXPECT_EQ(std::string(Win32Exception(0x102).what()).rfind("Win32 error 0x102 (", 0), 0u);
}

TEST(Win32ExceptionTest, SystemTextsEndWithoutALineBreak) {
    // ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND
    for (const uint32_t code : {2u, 5u, 126u, 127u}) {
        const std::string narrow = orva::common::SystemErrorText(code);
        const std::wstring wide = orva::common::FormatSystemError(code);
        ASSERT_FALSE(narrow.empty());
        ASSERT_FALSE(wide.empty());
        EXPECT_NE(narrow.back(), '\n') << code;
        EXPECT_NE(narrow.back(), '\r') << code;
        EXPECT_NE(narrow.back(), ' ') << code;
        EXPECT_NE(wide.back(), L'\n') << code;
        EXPECT_NE(wide.back(), L'\r') << code;
        EXPECT_NE(wide.back(), L' ') << code;
        // The system text is embedded in what() without a line break.
        const std::string what = Win32Exception(code).what();
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

TEST(Win32ExceptionTest, CodeWithoutSystemTextUsesHexForm) {
    // When the system has no text for the code, the lowercase hex prefix is followed by a fallback
    // "Error 0x" text in uppercase hex.
    Win32Exception e(0x2AFFFFFF);
    EXPECT_EQ(std::string(e.what()), "Win32 error 0x2affffff (Error 0x2AFFFFFF)");
}
#else
// On POSIX the same class reports the errno in decimal with a "System error" prefix.
TEST(Win32ExceptionTest, PosixMessageCarriesErrnoAndText) {
    Win32Exception e(13); // EACCES
    EXPECT_EQ(e.code(), 13u);
    EXPECT_EQ(std::string(e.what()), "System error 13 (" + orva::common::SystemErrorText(13) + ")");
    // "ermission" matches the system text whether or not it starts with a capital letter.
    EXPECT_NE(orva::common::SystemErrorText(13).find("ermission"), std::string::npos);
}
#endif
