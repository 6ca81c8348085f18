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
# installation runs (--prefix, or the package's /usr). They join the install
# manifest, so an uninstall by the manifest removes them too.
install(CODE "
  set(zelvo_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${zelvo_root}/bin\")
  foreach(program ${zelvo_programs})
    file(REMOVE \"\${zelvo_root}/bin/\${program}\")
    file(CREATE_LINK \"../${ZELVO_INSTALL_PROGRAM_DIR}/\${program}\" \"\${zelvo_root}/bin/\${program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zelvo_root}/bin/\${program}\")
  endforeach()
  set(ZELVO_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/zelvo_gui\")
  set(ZELVO_DESKTOP_ICON \"\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/64x64/apps/zelvo_gui.png\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/apps/gui/install/zelvo_gui.desktop.in\"
                 \"\${zelvo_root}/share/applications/zelvo_gui.desktop\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zelvo_root}/share/applications/zelvo_gui.desktop\")
  message(STATUS \"Installing: \${zelvo_root}/share/applications/zelvo_gui.desktop and the links in bin/\")
")

# A manual page per program, and the package's documents: the copyright
# statement and a changelog of this version, compressed as Debian wants them
# (gzip -9n: no name, no time stamp, so the same build gives the same bytes).
set(zelvo_doc_dir share/doc/zelvo-rip)
set(zelvo_doc_build ${CMAKE_BINARY_DIR}/install/doc)
set(zelvo_compressed_docs)
foreach(program ${zelvo_programs})
  list(APPEND zelvo_man_sources ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
endforeach()
# The time of the configure (SOURCE_DATE_EPOCH when set).
string(TIMESTAMP zelvo_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ZELVO_PACKAGE_MAINTAINER "ZELVO RIP developers <developers@zelvo.invalid>" CACHE STRING
    "The Debian package's Maintainer field (a name and an address)")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.in ${zelvo_doc_build}/changelog @ONLY)
foreach(source ${zelvo_man_sources} ${zelvo_doc_build}/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${zelvo_doc_build}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND gzip -9n -c ${source} > ${compressed}
                     DEPENDS ${source} VERBATIM)
  list(APPEND zelvo_compressed_docs ${compressed})
endforeach()
add_custom_target(zelvo_install_docs ALL DEPENDS ${zelvo_compressed_docs})
add_dependencies(zelvo_gui zelvo_install_docs)
foreach(program ${zelvo_programs})
  install(FILES ${zelvo_doc_build}/${program}.1.gz DESTINATION share/man/man1)
endforeach()
install(FILES ${zelvo_doc_build}/changelog.gz DESTINATION ${zelvo_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright DESTINATION ${zelvo_doc_dir})

# `cpack -G DEB` in the build folder: zelvo-rip_<version>_<arch>.deb, into /usr.
set(CPACK_PACKAGE_NAME "zelvo-rip")
set(CPACK_PACKAGE_VERSION "${ZELVO_BUILD_VERSION}")
set(CPACK_PACKAGE_VENDOR "ZELVO")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raster image processor for direct-to-film textile printers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZELVO RIP prepares artwork for direct-to-film textile-transfer printers.
Artwork (PNG, TIFF, PSD/PSB, JPEG, BMP, WebP, PDF pages and ZIP archives of
them) is nested onto sheets of a fixed-width roll, converted through ICC
profiles and ink curves, given a choked white underbase, screened to printer
drops with blue-noise masks and written as one print file per sheet for the
printer's controller board, saved to a folder or sent over TCP. Hot folders
do the same unattended.
.
The package holds the operator's program zelvo_gui, the console program
zelvo_nest_bench, the print-file checker zelvo_validate_print_file and the
screening masks, colour configurations and interface languages they use.")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelvo.invalid/")
# The Debian libraries the programs link (Qt, poppler, lcms2, ...), found by
# dpkg-shlibdeps. The two shared libraries of the package are private (the
# programs find them through $ORIGIN), so no shlibs file and no ldconfig: our
# own maintainer scripts take the place of CPack's, which would call it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zelvo_bin})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/postinst
                                       ${PROJECT_SOURCE_DIR}/cmake/package/postrm)
# Stripped programs; a build with debug information gives them to a separate
# -dbgsym package.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Qt's own buttons and dialogs in the four translated UI languages (read from
# Qt's translations folder; without it they stay English), and xdg-open, with
# which the window and the updater open folders and pages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
# The copy the package installs says so in its marker: its files belong to
# dpkg, so the program never updates them itself nor writes beside them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/mark_package_install.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
