# Small helpers that keep the per-folder CMake files to a line or two.

# zelvo_component(<target> [QT] [FAMILIES <subfolders>...] [DEPS <libs>...])
# A static library from the .cpp files of the calling folder and of the family
# subfolders named (not its other subfolders).
# Headers are included as "<component>/<file>.h" relative to src/.
# QT: a Qt Widgets component; moc and rcc run for it, and the folder's .qrc
# files are compiled in (a static library's resources need Q_INIT_RESOURCE).
function(zelvo_component target)
  cmake_parse_arguments(ARG "QT;UNOPTIMISED_UNDER_SANITIZERS" "" "DEPS;FAMILIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # FAMILIES: subfolders that group the component's files by family (one
  # codec, one search) but build into the same library.
  foreach(family ${ARG_FAMILIES})
    file(GLOB family_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${family}/*.cpp)
    list(APPEND sources ${family_sources})
  endforeach()
  if(ARG_QT)
    file(GLOB qrc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(APPEND sources ${qrc})
    list(APPEND ARG_DEPS Qt6::Widgets)
  endif()
  if(ARG_QT AND sources)
    add_library(${target} STATIC ${sources})
    zelvo_use_qt(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  elseif(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  # UNOPTIMISED_UNDER_SANITIZERS: a library of glue (the window, the runtime's
  # bookkeeping, settings, updates, hot folders) that does no pixel or
  # geometry work of its own. In the sanitizer builds (address and thread) it
  # compiles at -O0, still instrumented, at half the compile time of -O1
  # (every access it makes is checked all the same); its tests wait on files,
  # servers and the engine's libraries, which stay optimised.
  if(ARG_UNOPTIMISED_UNDER_SANITIZERS AND (ZELVO_SANITIZE OR ZELVO_TSAN) AND sources)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Moc and rcc only for the targets that use Qt. QT_NO_KEYWORDS: Qt code spells
# Q_SIGNALS, Q_SLOTS and Q_EMIT, so the plain words stay free for the engine's
# own names (Logger::emit, a sink called emit) whatever the include order. It
# is public: whoever includes a Qt component's headers compiles them alike.
function(zelvo_use_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
endfunction()

# zelvo_test(<target> [QT] [LIBS <libs>...] [LABELS <labels>...] [ENVIRONMENT <k=v>...]
#            [RESOURCE_LOCK <name>] [TSAN_SUITES <suites>...] [LONG_SUITES <suites>...])
# One GoogleTest executable from the .cpp files of the calling folder.
# TSAN_SUITES: these suites also carry the label "tsan" and run in the
# thread-sanitizer preset (whose build lists the executable among its targets).
# LONG_SUITES: these suites take minutes under the sanitizers; ctest starts
# them first (a COST), so a fresh build tree does not end on one of them.
# QT: the Qt test main (offscreen platform, one QApplication) and the Qt test
# helpers replace the plain main; the cases carry the label "gui".
# RESOURCE_LOCK: ctest runs no two suites holding the same lock at once (the
# "large-memory" lock keeps the suites that take a GiB or so apart).
function(zelvo_test target)
  cmake_parse_arguments(ARG "QT" "RESOURCE_LOCK" "LIBS;LABELS;ENVIRONMENT;TSAN_SUITES;LONG_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  set_property(GLOBAL APPEND PROPERTY ZELVO_TEST_TARGETS ${target})
  if(ARG_QT)
    # Linked first, so its main wins over the plain one in zelvo_test_support.
    target_link_libraries(${target} PRIVATE zelvo_qt_test_support)
    zelvo_use_qt(${target})
    list(APPEND ARG_LABELS gui)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zelvo_test_support GTest::gtest GTest::gmock)
  # An absolute root for committed files (samples, golden files): __FILE__ may
  # be relative under ccache, and the tests run in a private temp folder.
  target_compile_definitions(${target} PRIVATE ZELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # One ctest test per GoogleTest suite, listed after each link. Every test
  # carries its executable's name as a label, so a run can be limited to whole
  # executables (the thread-sanitizer preset does).
  set(labels ${target} ${ARG_LABELS})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # Lists reach the listing script through a file: on a custom command's
  # line a ';' would split them into separate arguments.
  set(params_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_params.cmake")
  file(WRITE "${params_file}"
    "set(TEST_TARGET [==[${target}]==])\n"
    "set(TEST_LABELS [==[${labels}]==])\n"
    "set(TEST_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
    "set(TEST_RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==])\n"
    "set(TEST_TSAN_SUITES [==[${ARG_TSAN_SUITES}]==])\n"
    "set(TEST_LONG_SUITES [==[${ARG_LONG_SUITES}]==])\n"
    "set(CTEST_FILE [==[${ctest_file}]==])\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "PARAMS_FILE=${params_file}"
            -P "${PROJECT_SOURCE_DIR}/cmake/ZelvoAddGTestSuites.cmake"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Precompiled headers for the test programs (see tests/support/pch): every
# test file's unity batch parsed GoogleTest, nlohmann/json and the standard
# library anew, some 4 s of compile each in the sanitizer builds. Each
# program of zelvo_test reuses the one of its kind, chosen here once every
# target exists: the Qt one where Qt reaches its compile through its
# libraries' interfaces, the plain one elsewhere. A header that does not
# match its user's flags (GCC's -Winvalid-pch says so) is parsed as text, as
# before.
option(ZELVO_TEST_PCH "Precompile the headers the test code shares" ON)
function(zelvo_apply_test_pch)
  if(ZELVO_TEST_PCH AND TARGET zelvo_test_pch)
    _zelvo_reuse_pch(ZELVO_TEST_TARGETS zelvo_test_pch zelvo_qt_test_pch)
  endif()
endfunction()

# The benchmark programs' precompiled header (see bench/pch), for those that
# do not reach Qt: the Qt ones compile position-independent for Qt, and are
# few. Measured side by side on a dozen benchmarks at -O0, it takes about a
# tenth off each compile.
option(ZELVO_BENCH_PCH "Precompile the headers the benchmark code shares" ON)
function(zelvo_apply_bench_pch)
  if(ZELVO_BENCH_PCH AND TARGET zelvo_bench_pch)
    _zelvo_reuse_pch(ZELVO_BENCH_TARGETS zelvo_bench_pch "")
  endif()
endfunction()

# Every target named in the global property `list` reuses the precompiled
# header of `qt_owner` if Qt reaches its compile (none if `qt_owner` is
# empty), else that of `plain_owner`.
function(_zelvo_reuse_pch list plain_owner qt_owner)
  get_property(targets GLOBAL PROPERTY ${list})
  foreach(t ${targets})
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(seen)
    _zelvo_compiles_with_qt("${libs}" seen with_qt)
    if(NOT with_qt)
      target_precompile_headers(${t} REUSE_FROM ${plain_owner})
    elseif(qt_owner)
      target_precompile_headers(${t} REUSE_FROM ${qt_owner})
    endif()
  endforeach()
endfunction()

# Whether one of `libs` is Qt or passes Qt on through its interface (the
# usage requirements that reach a compile: link-only entries do not).
function(_zelvo_compiles_with_qt libs seen_var out)
  set(seen ${${seen_var}})
  set(found FALSE)
  foreach(lib ${libs})
    if(lib MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(FILTER iface EXCLUDE REGEX "^\\$<LINK_ONLY:")
        _zelvo_compiles_with_qt("${iface}" seen sub)
        if(sub)
          set(found TRUE)
          break()
        endif()
      endif()
    endif()
  endforeach()
  set(${seen_var} ${seen} PARENT_SCOPE)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zelvo_bench(<target> <sources>... LIBS <libs>... [SMOKE_ARGS <args>...])
# Every benchmark program is also a ctest case, "bench_smoke.<target>" with
# the label "bench-smoke": one run at tiny sizes (ZELVO_BENCH_SMOKE=1, see
# bench/support/smoke.h) in a private temp folder, with SMOKE_ARGS as its
# arguments, so a program that no longer runs to its end fails a test.
function(zelvo_bench target)
  cmake_parse_arguments(ARG "" "" "LIBS;SMOKE_ARGS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY ZELVO_BENCH_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  add_test(NAME bench_smoke.${target}
           COMMAND ${PROJECT_SOURCE_DIR}/bench/support/run_smoke.sh $<TARGET_FILE:${target}> ${ARG_SMOKE_ARGS})
  set_tests_properties(bench_smoke.${target} PROPERTIES LABELS "bench-smoke;${target}" TIMEOUT 300)
  if(TARGET zelvo_benchmarks)
    add_dependencies(zelvo_benchmarks ${target})
  endif()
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

# Fails the configure step when a target defined below one of the given source
# folders has Qt anywhere in its link closure: the engine and the command-line
# programs stay free of Qt, only the GUI folders may use it.
function(zelvo_check_no_qt)
  set(targets)
  foreach(dir ${ARGN})
    _zelvo_targets_below(${dir} targets)
  endforeach()
  foreach(t ${targets})
    set(seen)
    _zelvo_find_qt(${t} seen found)
    if(found)
      message(FATAL_ERROR "${t} links Qt (through ${found}); Qt belongs only to src/gui and src/apps/gui")
    endif()
  endforeach()
endfunction()

function(_zelvo_targets_below dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(all ${${out}} ${here})
  foreach(sub ${subdirs})
    _zelvo_targets_below(${sub} all)
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Depth-first over LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES; `found` names
# the first Qt library reached.
function(_zelvo_find_qt target seen_var found_var)
  set(seen ${${seen_var}})
  set(found "")
  get_target_property(type ${target} TYPE)
  set(libs)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND libs ${iface})
  endif()
  foreach(lib ${libs})
    if(lib MATCHES "^Qt[0-9]*::|[Qq]t6" )
      set(found ${lib})
      break()
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      _zelvo_find_qt(${lib} seen sub_found)
      if(sub_found)
        set(found ${sub_found})
        break()
      endif()
    endif()
  endforeach()
  set(${seen_var} ${seen} PARENT_SCOPE)
  set(${found_var} ${found} PARENT_SCOPE)
endfunction()

# The flags of the test code (tests/ and tests/support/, set per folder).
#
# In a sanitizer build the test code itself (fixtures, GoogleTest bodies, fake
# servers) is compiled plain and unoptimised; the product libraries it calls
# keep their instrumentation, and the test programs link the sanitizer runtime
# as before, so every error in the product's code is still caught while the
# tests drive it. Instrumenting the large test batches at -O1 cost several
# times their plain compile (about six times for the runtime's tests) and
# checked nothing the product owns. The thread sanitizer is left alone: plain
# atomics in test code would hide the ordering it needs to see (and at -O0
# its reference computations made that suite slower by more than the
# compile it saved).
# ZELVO_INSTRUMENT_TESTS=ON instruments the tests too.
#
# The instrumented test programs are large (over 100 MB) and, as position-
# independent executables, apply about a million relocations at every start;
# linked at a fixed address they start in half the time (0.26 against 0.52 s),
# and the suite starts some 700 of them. Only the test programs: the shipped
# programs the tests start (zelvo_gui, zelvo_updater) stay as they are built.
option(ZELVO_INSTRUMENT_TESTS "Instrument the test code too in an address-sanitizer build" OFF)
macro(zelvo_test_code_flags)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZELVO_TEST_UNITY_BATCH_SIZE})
  if(ZELVO_SANITIZE AND NOT ZELVO_INSTRUMENT_TESTS)
    add_compile_options(-fno-sanitize=address,undefined -O0 -g0)
  endif()
  if(ZELVO_SANITIZE)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
endmacro()
