# Cross build for 64-bit Windows: clang and lld targeting mingw-w64, on the
# runtime of the installed mingw-w64 GCC of the posix thread model (its
# libstdc++, libgcc and winpthread, which give std::thread and std::mutex).
#
# Why clang: Windows' DbgHelp reads CodeView debug information from a PDB, not
# DWARF. clang emits CodeView (-gcodeview) and lld writes it into a PDB beside
# each executable, so a crash dump's back trace names our functions on a
# customer's machine too. The executables themselves carry no DWARF: it is
# stripped after the link (see CMakeLists.txt), and the PDB is what ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)
find_program(TM7XX_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 PATHS /usr/lib/llvm-14/bin REQUIRED)

# clang does not recognise Debian's GCC folder name ("12-posix") as a version,
# so it is given the folder's C++ headers and libraries explicitly.
file(GLOB tm7xx_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${triple}/*-posix)
list(SORT tm7xx_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET tm7xx_gcc_dirs 0 gcc_dir)
if(NOT EXISTS ${gcc_dir}/include/c++)
    message(FATAL_ERROR "No mingw-w64 GCC (posix) with C++ headers under /usr/lib/gcc/${triple}")
endif()
set(cxx_headers "-nostdinc++ -isystem ${gcc_dir}/include/c++ \
-isystem ${gcc_dir}/include/c++/${triple} -isystem ${gcc_dir}/include/c++/backward")
# -femulated-tls: GCC's libstdc++ keeps its thread_local data in emulated TLS,
# and code built against its headers must reach it the same way.
set(common_flags "-femulated-tls -gcodeview")
set(CMAKE_C_FLAGS_INIT "${common_flags}")
set(CMAKE_CXX_FLAGS_INIT "${common_flags} ${cxx_headers}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe is self-contained (no libstdc++/libgcc/winpthread DLLs beside it)
# and gets NAME.pdb beside it. The image names its PDB by file name only
# (%_PDB%), so no build folder's path goes out with the program.
# -lpthread is what GCC's driver adds for the posix thread model (lld finds
# archive members in any order).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wno-unused-command-line-argument -fuse-ld=lld -static -L${gcc_dir} -lpthread -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB%")

# ctest runs the Windows binaries under Wine. The wrapper keeps Wine quiet and
# creates its prefix once per build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh")
