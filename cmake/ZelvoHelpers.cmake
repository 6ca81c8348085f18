# Small helpers that keep the per-folder CMake files to a line or two.

# zelvo_component(<target> [DEPS <libs>...])
# A static library from the .cpp files of the calling folder (not its subfolders).
# Headers are included as "<component>/<file>.h" relative to src/.
function(zelvo_component target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# zelvo_test(<target> [LIBS <libs>...] [LABELS <labels>...])
# One GoogleTest executable from the .cpp files of the calling folder.
function(zelvo_test target)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zelvo_test_support GTest::gtest GTest::gmock)
  # An absolute root for committed files (samples, golden files): __FILE__ may
  # be relative under ccache, and the tests run in a private temp folder.
  target_compile_definitions(${target} PRIVATE ZELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Every test also carries its executable's name as a label, so a run can be
  # limited to whole suites (the thread-sanitizer preset does).
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${target};${ARG_LABELS}")
endfunction()

# zelvo_bench(<target> <sources>... LIBS <libs>...)
function(zelvo_bench target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Adds every immediate subfolder of the calling folder that has a CMakeLists.txt.
function(zelvo_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
