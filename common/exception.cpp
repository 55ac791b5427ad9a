#include "common/exception.h"

// The portable part of the exception family lives in the header; the
// platform-specific texts are in exception_win32.cpp and exception_posix.cpp.
