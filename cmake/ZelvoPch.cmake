# Precompiled headers.
#
# Most of the tree's translation units open with the same heavy headers: the
# standard library, nlohmann/json, GoogleTest in the tests, Qt Widgets in the
# GUI. Parsing them once per unity batch cost about a third of each compile.
# They are now parsed once per kind of target: a small host library per kind
# precompiles them, and every target of that kind reuses its header
# (REUSE_FROM). The kinds follow the flags a precompiled header must share with
# its users: test code or product code (they compile with different
# optimisation and sanitizer flags), position-independent executable or
# library, and Qt (its include paths, definitions and -fPIC).
#
# A target whose flags differ from its host's still builds correctly: GCC then
# ignores the precompiled header (with a -Winvalid-pch warning) and reads the
# headers themselves. Targets with compile options of their own and targets
# with C sources are left out.

option(ZELVO_PCH "Precompile the common headers (standard library, json, GoogleTest, Qt)" ON)

set(zelvo_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib>
  <cstring> <exception> <filesystem> <fstream> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string>
  <string_view> <system_error> <thread> <utility> <vector>
  <nlohmann/json.hpp>)
set(zelvo_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)
set(zelvo_pch_qt
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox>
  <QFileDialog> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMenu>
  <QPointer> <QPushButton> <QSpinBox> <QString> <QTimer> <QVBoxLayout>
  <QWidget>)

# zelvo_pch_hosts(<area> [TESTS])
# Makes the host libraries of one area (src: product code and tools; tests:
# test code) in the calling folder, so they compile with that folder's flags.
function(zelvo_pch_hosts area)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT ZELVO_PCH)
    return()
  endif()
  set(stub "${CMAKE_CURRENT_BINARY_DIR}/zelvo_pch_host.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// Compiles nothing: its target only precompiles headers.\n")
  endif()
  set(headers ${zelvo_pch_std})
  set(libs nlohmann_json::nlohmann_json)
  if(ARG_TESTS)
    list(APPEND headers ${zelvo_pch_gtest})
    list(APPEND libs GTest::gtest GTest::gmock)
  endif()
  foreach(kind exe lib qt)
    set(host zelvo_pch_${area}_${kind})
    add_library(${host} STATIC EXCLUDE_FROM_ALL "${stub}")
    set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${host} PRIVATE ${libs})
    if(kind STREQUAL "qt")
      target_link_libraries(${host} PRIVATE Qt6::Widgets)
      if(ARG_TESTS)
        target_link_libraries(${host} PRIVATE Qt6::Test)
      endif()
      target_precompile_headers(${host} PRIVATE ${headers} ${zelvo_pch_qt})
    else()
      if(kind STREQUAL "exe")
        # An executable's code is position-independent as an executable's.
        set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${host} PRIVATE -fPIE)
      endif()
      target_precompile_headers(${host} PRIVATE ${headers})
    endif()
  endforeach()
endfunction()

# Gives every C++ target below the source folders the precompiled header of
# its kind. Run once, after every target is defined.
function(zelvo_apply_pch)
  if(NOT ZELVO_PCH)
    return()
  endif()
  # Only the folders this configuration added (tests/ and tests/support/ are
  # not added in a build without tests).
  set(targets)
  get_property(added DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir src tools tests tests/support)
    if(${PROJECT_SOURCE_DIR}/${dir} IN_LIST added)
      _zelvo_targets_below(${PROJECT_SOURCE_DIR}/${dir} targets)
    endif()
  endforeach()
  foreach(t ${targets})
    if(t MATCHES "^zelvo_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # Only targets that compile with their host's options: the folder's own
    # (every target has them) and nothing added per target.
    get_target_property(options ${t} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    get_target_property(sources ${t} SOURCES)
    set(has_c OFF)
    foreach(s ${sources})
      if(s MATCHES "\\.c$")
        set(has_c ON)
      endif()
    endforeach()
    if(has_c)
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      set(area tests)
    else()
      set(area src)
    endif()
    if(area STREQUAL "tests")
      # The tests' header holds GoogleTest: a helper program of the tests
      # that does not link it would only read the headers again.
      get_target_property(links ${t} LINK_LIBRARIES)
      if(NOT links MATCHES "GTest::|zelvo_test_support|zelvo_qt_test_support")
        continue()
      endif()
    endif()
    set(seen)
    _zelvo_find_qt(${t} seen qt)
    if(qt)
      set(kind qt)
    elseif(type STREQUAL "EXECUTABLE")
      set(kind exe)
    else()
      set(kind lib)
    endif()
    set(host zelvo_pch_${area}_${kind})
    if(NOT TARGET ${host})
      continue()
    endif()
    get_target_property(host_options ${host} COMPILE_OPTIONS)
    if(NOT host_options)
      set(host_options "")
    endif()
    list(REMOVE_ITEM host_options -fPIE)
    if(options STREQUAL host_options)
      target_precompile_headers(${t} REUSE_FROM ${host})
    endif()
  endforeach()
endfunction()
