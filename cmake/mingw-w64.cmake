# Cross-compiling Tarvel for 64-bit Windows with Debian's mingw-w64 compilers; the tests run
# under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-compilers.cmake)

# Qt built for Windows (scripts/build-windows-qt). With it the build has the window and links
# the shared C++ runtime that Qt itself uses, so that one copy of it serves both; without it
# the programs carry a static runtime and no libstdc++, libgcc or libwinpthread DLLs are needed
# beside them.
set(TARVEL_MINGW_QT "" CACHE PATH "Folder of Qt built for Windows (empty: no window)")
if(TARVEL_MINGW_QT)
  set(QT_HOST_PATH /usr CACHE PATH "Qt's build tools (moc, rcc) on the build machine")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
      "Their CMake packages")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Packages too come only from the compiler's tree, from TARVEL_MINGW_PREFIX (the libraries
# built for Windows) and from Qt's folder.
set(TARVEL_MINGW_PREFIX "" CACHE PATH "Folder of the libraries built for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${TARVEL_MINGW_PREFIX} ${TARVEL_MINGW_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARVEL_WINE NAMES wine wine64)
if(TARVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEL_WINE})
endif()
