// The program's version: the one text that --version, the About box and the
// packages show. It comes from the project's version in CMakeLists.txt and, for
// a development build, the commit it was built from (cmake/version.cmake).
#pragma once

namespace orva::common {

// "1.2.3" for a release; "1.2.3-dev+g<commit>[.dirty]" for a development build.
const char* ProgramVersion();

// The day the version was generated, "YYYY-MM-DD" (UTC; SOURCE_DATE_EPOCH
// when set).
const char* ProgramBuildDate();

} // namespace orva::common
