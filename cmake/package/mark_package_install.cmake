# Run by CPack after it installed the files into its staging folder: the
# Debian package's installation marker names the package manager, so the
# installed programs leave their updates and their folder to dpkg.
file(GLOB_RECURSE markers "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/zelvo_installation.json")
if(NOT markers)
  message(FATAL_ERROR "No zelvo_installation.json below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(marker ${markers})
  file(READ "${marker}" text)
  string(REPLACE "\"installed_by\": \"cmake --install\"" "\"installed_by\": \"dpkg\"" marked "${text}")
  if(marked STREQUAL text)
    message(FATAL_ERROR "${marker} does not say who installed it")
  endif()
  file(WRITE "${marker}" "${marked}")
endforeach()
