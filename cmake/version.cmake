# Writes the build's version header (cmake -P, run at every build): the
# project's version and, for a development build, the git description. The
# header is rewritten only when its text changes, so an unchanged tree
# rebuilds nothing.
#
# In:  SOURCE_DIR, OUTPUT_DIR, VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH.
# Out: OUTPUT_DIR/tm7xx_version.h and OUTPUT_DIR/version.env (for tools/dist).
set(number "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}")

# A release is a clean tree exactly at the tag v<number>; anything else is a
# development build of <number> and says which commit it came from.
set(text "${number}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --exact-match
                            --match "v${number}" HEAD
                    RESULT_VARIABLE not_tagged OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=10 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain
                            --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit AND (not_tagged OR changes))
        set(text "${number}-dev+g${commit}")
        if(changes)
            string(APPEND text ".dirty")
        endif()
    endif()
endif()

# The build date honours SOURCE_DATE_EPOCH, for a reproducible build.
string(TIMESTAMP build_date "%Y-%m-%d" UTC)

set(TM7XX_VERSION_MAJOR ${VERSION_MAJOR})
set(TM7XX_VERSION_MINOR ${VERSION_MINOR})
set(TM7XX_VERSION_PATCH ${VERSION_PATCH})
set(TM7XX_VERSION_NUMBER "${number}")
set(TM7XX_VERSION_TEXT "${text}")
set(TM7XX_BUILD_DATE "${build_date}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.h.in" "${OUTPUT_DIR}/tm7xx_version.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.env.in" "${OUTPUT_DIR}/version.env" @ONLY)
