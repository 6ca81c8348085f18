# The Linux installation: `cmake --install <build> --prefix <dir>` (and the
# Debian package CPack makes from the same rules).
#
#   <prefix>/lib/zelvo/        the programs, libzelvo_gui_app.so, libpdfium.so,
#                              bn_cache/, lang/, color_configs/,
#                              release_notes.json and zelvo_installation.json:
#                              the program finds all of them beside itself
#   <prefix>/bin/              links to the four programs
#   <prefix>/share/applications/zelvo_gui.desktop, and the icon under
#   <prefix>/share/icons/hicolor/64x64/apps/zelvo_gui.png
#
# The programs resolve their own folder through /proc/self/exe, which follows
# the links in bin/ to lib/zelvo. "zelvo_installation.json" makes the copy an
# installed one (no archive-copy gate); the build tree never carries it.

set(ZELVO_INSTALL_PROGRAM_DIR "lib/zelvo")
set(zelvo_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(zelvo_programs zelvo_gui zelvo_nest_bench zelvo_updater zelvo_validate_print_file)

# What the GUI loads from beside itself is built with it; the installation
# also needs the other three programs (the release-programs build preset, or
# a whole build).
add_dependencies(zelvo_gui pdfium zelvo_bn_cache zelvo_color_configs)

install(TARGETS ${zelvo_programs} RUNTIME DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR})
install(TARGETS zelvo_gui_app pdfium LIBRARY DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR})
install(DIRECTORY ${zelvo_bin}/bn_cache DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR} FILES_MATCHING PATTERN "*.bin")
install(DIRECTORY ${zelvo_bin}/lang DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR} FILES_MATCHING PATTERN "*.json")
install(DIRECTORY ${zelvo_bin}/color_configs DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR}
        FILES_MATCHING PATTERN "*.qorcolor")
install(FILES ${zelvo_bin}/release_notes.json DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR})
configure_file(${PROJECT_SOURCE_DIR}/src/apps/gui/install/zelvo_installation.json.in
               ${CMAKE_BINARY_DIR}/install/zelvo_installation.json @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/zelvo_installation.json DESTINATION ${ZELVO_INSTALL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/gui/common/resources/ZV-ico.png
        DESTINATION share/icons/hicolor/64x64/apps RENAME zelvo_gui.png)

# The links and the menu entry name the final prefix, known only when the
# installation runs (--prefix, or the package's /usr).
install(CODE "
  set(zelvo_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${zelvo_root}/bin\")
  foreach(program ${zelvo_programs})
    file(REMOVE \"\${zelvo_root}/bin/\${program}\")
    file(CREATE_LINK \"../${ZELVO_INSTALL_PROGRAM_DIR}/\${program}\" \"\${zelvo_root}/bin/\${program}\" SYMBOLIC)
  endforeach()
  set(ZELVO_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/zelvo_gui\")
  set(ZELVO_DESKTOP_ICON \"\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/64x64/apps/zelvo_gui.png\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/apps/gui/install/zelvo_gui.desktop.in\"
                 \"\${zelvo_root}/share/applications/zelvo_gui.desktop\" @ONLY)
  message(STATUS \"Installing: \${zelvo_root}/share/applications/zelvo_gui.desktop and the links in bin/\")
")

# `cpack -G DEB` in the build folder: zelvo-rip_<version>_<arch>.deb, into /usr.
set(CPACK_PACKAGE_NAME "zelvo-rip")
set(CPACK_PACKAGE_VERSION "${ZELVO_BUILD_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zelvo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Raster image processor for direct-to-film textile printers")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelvo RIP developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
# The Debian libraries the programs link (Qt, poppler, lcms2, ...), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zelvo_bin})
# Qt's own buttons and dialogs in the four translated UI languages (read from
# Qt's translations folder); without it they stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
