# What the Windows installer holds, as the build's install step: the two programs, the shared
# Qt libraries with the plugins the program loads, the compiler's runtime libraries, and the
# licence texts of everything inside. Qt 6.4 has no deployment tool for this build, so the list
# is made here. `cmake --install` fills a folder; the installer target packs it with NSIS.
set(qt_bin "${TARVEL_MINGW_QT}/bin")
set(qt_plugins "${TARVEL_MINGW_QT}/plugins")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE runtime_stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE runtime_gcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(runtime_pthread libwinpthread-1.dll PATHS /usr/${mingw_triplet}/lib NO_DEFAULT_PATH
          REQUIRED)

install(TARGETS tarvel tarvel-cli RUNTIME DESTINATION .)
install(FILES "${qt_bin}/Qt6Core.dll" "${qt_bin}/Qt6Gui.dll" "${qt_bin}/Qt6Widgets.dll"
              "${runtime_stdcxx}" "${runtime_gcc}" "${runtime_pthread}"
        DESTINATION .)
install(FILES "${qt_plugins}/platforms/qwindows.dll" DESTINATION platforms)
install(FILES "${qt_plugins}/styles/qwindowsvistastyle.dll" DESTINATION styles)
install(FILES "${qt_plugins}/imageformats/qico.dll" DESTINATION imageformats OPTIONAL)

# The licences: Qt's texts with where its source and build settings come from, and the
# copyright files of the Debian packages whose code is linked into the programs.
install(DIRECTORY "${TARVEL_MINGW_QT}/source/" DESTINATION licences/Qt)
foreach(package gcc-mingw-w64-base mingw-w64-common libz-mingw-w64 libzip-dev libutf8proc-dev
                libspdlog-dev libfmt-dev nlohmann-json3-dev libcli11-dev)
  install(FILES /usr/share/doc/${package}/copyright DESTINATION licences
          RENAME ${package}.txt)
endforeach()

# The installer: build-windows/tarvel-pro-<version>-setup.exe.
find_program(TARVEL_MAKENSIS makensis)
if(TARVEL_MAKENSIS)
  set(installer "${PROJECT_BINARY_DIR}/tarvel-pro-${PROJECT_VERSION}-setup.exe")
  set(installer_files "${PROJECT_BINARY_DIR}/installer-files")
  add_custom_command(
    OUTPUT "${installer}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${installer_files}"
    COMMAND ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --prefix "${installer_files}"
            --strip
    COMMAND ${TARVEL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DFILES=${installer_files}
            -DICON=${CMAKE_CURRENT_LIST_DIR}/tarvel.ico -DOUTFILE=${installer}
            ${CMAKE_CURRENT_LIST_DIR}/installer.nsi
    DEPENDS tarvel tarvel-cli ${CMAKE_CURRENT_LIST_DIR}/installer.nsi
    VERBATIM)
  add_custom_target(installer DEPENDS "${installer}")
endif()
