# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers, tests run under Wine.
# The posix-threads compilers are the ones whose standard library has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Static runtime: no libstdc++, libgcc or libwinpthread DLLs to ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and packages come from the compiler's own tree and from TARVEL_MINGW_PREFIX (the
# libraries built for Windows), never from the build machine's /usr.
set(TARVEL_MINGW_PREFIX "" CACHE PATH "Folder of the libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TARVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARVEL_WINE NAMES wine wine64)
if(TARVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEL_WINE})
endif()
