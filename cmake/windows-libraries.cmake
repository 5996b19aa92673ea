# The libraries of the Windows builds, as the targets the rest of the build links to.
#
# Cross build with mingw-w64 (cmake/mingw-w64.cmake, scripts/test-windows): libzip, utf8proc
# and GoogleTest are static builds in TARVEL_MINGW_PREFIX; nlohmann_json, CLI11, fmt and spdlog
# are used header-only from TARVEL_HEADER_LINKS, a folder of links to their include folders.
# Visual Studio build (CMakePresets.json): everything comes from vcpkg (vcpkg.json).

if(MINGW)
  set(TARVEL_HEADER_LINKS "" CACHE PATH "Folder of links to the header-only libraries")
  if(NOT EXISTS "${TARVEL_HEADER_LINKS}/nlohmann/json.hpp")
    message(FATAL_ERROR "TARVEL_HEADER_LINKS must name a folder holding nlohmann/, spdlog/, "
                        "fmt/ and CLI/ (scripts/test-windows makes one)")
  endif()
  foreach(library nlohmann_json spdlog CLI11)
    add_library(${library}::${library} INTERFACE IMPORTED)
    set_target_properties(${library}::${library} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${TARVEL_HEADER_LINKS}")
  endforeach()
  set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")

  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(libzip CONFIG REQUIRED)
  set(utf8proc_definitions UTF8PROC_STATIC)
else()
  find_package(nlohmann_json CONFIG REQUIRED)
  find_package(spdlog CONFIG REQUIRED)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(libzip CONFIG REQUIRED)
  set(utf8proc_definitions "")
endif()

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(UTF8PROC_LIBRARY NAMES utf8proc utf8proc_static REQUIRED)
add_library(tarvel::utf8proc INTERFACE IMPORTED)
target_include_directories(tarvel::utf8proc INTERFACE "${UTF8PROC_INCLUDE_DIR}")
target_link_libraries(tarvel::utf8proc INTERFACE "${UTF8PROC_LIBRARY}")
target_compile_definitions(tarvel::utf8proc INTERFACE ${utf8proc_definitions})

add_library(tarvel::zip INTERFACE IMPORTED)
target_link_libraries(tarvel::zip INTERFACE libzip::zip)
# The SHA-1 digest comes from the system's cryptography library.
add_library(tarvel::crypto INTERFACE IMPORTED)
target_link_libraries(tarvel::crypto INTERFACE bcrypt)
