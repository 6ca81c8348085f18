# Unity builds: every target compiles its sources in batches of
# ZELVO_UNITY_BATCH_SIZE files, so the headers they share (the runtime
# service, Qt, GoogleTest, nlohmann/json) are parsed and their inline code
# generated once per batch instead of once per file. On two cores this is
# the difference between a build of minutes and one of an hour. A batch of
# test code past ZELVO_TEST_UNITY_BATCH_BYTES of source is cut into smaller
# ones, so no single compile job holds up the end of a build.
# The builds CI compiles cold (the sanitizer, release-check and fuzz presets)
# take a whole target as one batch, a test target in parts of up to 512 KiB:
# the same inline and template code of a target is then generated once, not
# once per batch, which took about a fifth off each of those builds' CPU
# time (a target in one batch against its batches of 32 and its files left
# out for their names: 17 % for the engine's optimised code, 30 to 39 % for
# the glue and the test code). The dev preset keeps batches of 16, so a
# changed file recompiles only its batch.
#
# A file whose file-local names clash with those of another file in its batch
# leaves the ordinary batches: list it below (paths relative to the source
# root); tools/dev/unity_collisions.py <build dir> finds such files from the
# compiler's errors. tools/dev/unity_groups.py then packs the listed files of
# each target into batches of their own whose names do not clash
# (cmake/ZelvoUnityGroups.cmake); a listed file in none of them, and the
# files of the first group below, compile on their own.
set(zelvo_unity_skip
  # Archive members that another object overrides at link time: the test
  # mains (a program's own main wins) and the updater's no-op checkpoint (the
  # fault-injection updater brings its own). In a batch they would come along
  # with their neighbours and clash.
  tests/support/test_main.cpp
  tests/support/qt/qt_test_main.cpp
  src/update/install_checkpoint.cpp
  # A file whose file-local names clash with another file of its target goes
  # here, in this second part, and shares the batches of
  # cmake/ZelvoUnityGroups.cmake instead; none does today (renaming the
  # helper is the better mend: a target in one batch compiles in far less
  # time than in pieces).
)

include(${CMAKE_CURRENT_LIST_DIR}/ZelvoUnityGroups.cmake)

# Marks the listed files of every target below the source root as compiled
# apart from the target's ordinary batches: in the batches of
# cmake/ZelvoUnityGroups.cmake (files whose file-local names do not clash with
# each other), or on their own. A target with such batches is built in CMake's
# GROUP mode, its other files in groups of its batch size in source
# order as the BATCH mode would. Source properties are scoped to the
# directory that made the target, hence TARGET_DIRECTORY.
function(zelvo_apply_unity_skips)
  if(NOT ZELVO_UNITY_BUILD)
    return()
  endif()
  set(targets)
  _zelvo_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(test_root ${PROJECT_SOURCE_DIR}/tests)
  set(skip_abs)
  foreach(f ${zelvo_unity_skip})
    list(APPEND skip_abs ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    # This target's grouped files: "<group>|<absolute path>" entries.
    set(grouped)
    set(entries ${zelvo_unity_groups})
    list(LENGTH entries n)
    set(i 0)
    while(i LESS n)
      math(EXPR j "${i} + 1")
      math(EXPR k "${i} + 2")
      list(GET entries ${i} entry_target)
      if(entry_target STREQUAL t)
        list(GET entries ${j} entry_group)
        list(GET entries ${k} entry_file)
        list(APPEND grouped "${entry_group}|${PROJECT_SOURCE_DIR}/${entry_file}")
      endif()
      math(EXPR i "${i} + 3")
    endwhile()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(hits)
    set(plain)
    set(group_of)
    foreach(s ${sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      cmake_path(NORMAL_PATH s)
      if(s IN_LIST skip_abs)
        set(found "")
        foreach(g ${grouped})
          string(REPLACE "|" ";" pair "${g}")
          list(GET pair 1 g_file)
          if(g_file STREQUAL s)
            list(GET pair 0 found)
          endif()
        endforeach()
        if(found)
          list(APPEND group_of "${found}|${s}")
        else()
          list(APPEND hits ${s})
        endif()
      elseif(s MATCHES "\\.(cpp|cxx|cc|c)$")
        list(APPEND plain ${s})
      endif()
    endforeach()
    if(hits)
      set_source_files_properties(${hits} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    get_target_property(batch_size ${t} UNITY_BUILD_BATCH_SIZE)
    if(NOT batch_size)
      set(batch_size ${ZELVO_UNITY_BATCH_SIZE})
    endif()
    set(byte_cap 0)
    cmake_path(IS_PREFIX test_root "${dir}" NORMALIZE is_test_code)
    if(is_test_code)
      set(byte_cap ${ZELVO_TEST_UNITY_BATCH_BYTES})
    endif()
    _zelvo_unity_batches(batches split ${batch_size} "${byte_cap}" ${plain})
    if(group_of OR split)
      set_target_properties(${t} PROPERTIES UNITY_BUILD_MODE GROUP)
      foreach(b ${batches})
        string(REPLACE "|" ";" pair "${b}")
        list(GET pair 0 b_name)
        list(GET pair 1 b_file)
        set_source_files_properties(${b_file} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP "${b_name}")
      endforeach()
      foreach(g ${group_of})
        string(REPLACE "|" ";" pair "${g}")
        list(GET pair 0 g_name)
        list(GET pair 1 g_file)
        set_source_files_properties(${g_file} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP "${g_name}")
      endforeach()
    endif()
  endforeach()
endfunction()

# The ordinary batches of `files` (in source order, `batch_size` files each,
# as CMake's BATCH mode makes them) as "batch_<n>|<file>" entries in `out`.
# A batch whose files add up to more than `byte_cap` bytes (0: no cap) is cut
# into as many runs of neighbouring files, of about equal size, as it takes
# to come under the cap; `split_out` says whether any was. Each part keeps a
# subset of its batch's files, so no two files meet that did not before.
function(_zelvo_unity_batches out split_out batch_size byte_cap)
  set(files ${ARGN})
  set(entries)
  set(split FALSE)
  set(next 0)
  list(LENGTH files count)
  set(first 0)
  while(first LESS count)
    math(EXPR last "${first} + ${batch_size} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    set(sizes)
    set(total 0)
    foreach(i RANGE ${first} ${last})
      list(GET files ${i} f)
      file(SIZE ${f} size)
      list(APPEND sizes ${size})
      math(EXPR total "${total} + ${size}")
    endforeach()
    if(total EQUAL 0)
      set(total 1)
    endif()
    set(parts 1)
    if(byte_cap GREATER 0 AND total GREATER byte_cap)
      math(EXPR parts "(${total} + ${byte_cap} - 1) / ${byte_cap}")
      set(split TRUE)
    endif()
    # A file goes to the part its middle byte falls in.
    set(before 0)
    foreach(i RANGE ${first} ${last})
      list(GET files ${i} f)
      math(EXPR k "${i} - ${first}")
      list(GET sizes ${k} size)
      math(EXPR part "((2 * ${before} + ${size}) * ${parts}) / (2 * ${total})")
      if(part GREATER_EQUAL parts)
        math(EXPR part "${parts} - 1")
      endif()
      math(EXPR n "${next} + ${part}")
      list(APPEND entries "batch_${n}|${f}")
      math(EXPR before "${before} + ${size}")
    endforeach()
    math(EXPR next "${next} + ${parts}")
    math(EXPR first "${last} + 1")
  endwhile()
  set(${out} ${entries} PARENT_SCOPE)
  set(${split_out} ${split} PARENT_SCOPE)
endfunction()
