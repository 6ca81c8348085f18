# Unity builds: every target compiles its sources in batches of
# ZELVO_UNITY_BATCH_SIZE files, so the headers they share (the runtime
# service, Qt, GoogleTest, nlohmann/json) are parsed and their inline code
# generated once per batch instead of once per file. On two cores this is
# the difference between a build of minutes and one of an hour. A batch of
# test code past ZELVO_TEST_UNITY_BATCH_BYTES of source is cut into smaller
# ones, so no single compile job holds up the end of a build.
#
# A file whose file-local names clash with those of another file in its batch
# leaves the ordinary batches: list it below (paths relative to the source
# root); tools/dev/unity_collisions.py <build dir> finds such files from the
# compiler's errors. tools/dev/unity_groups.py then packs the listed files of
# each target into batches of their own whose names do not clash
# (cmake/ZelvoUnityGroups.cmake); a listed file in none of them, and the
# files of the first two groups below, compile on their own.
set(zelvo_unity_skip
  # Archive members that another object overrides at link time: the test
  # mains (a program's own main wins) and the updater's no-op checkpoint (the
  # fault-injection updater brings its own). In a batch they would come along
  # with their neighbours and clash.
  tests/support/test_main.cpp
  tests/support/qt/qt_test_main.cpp
  src/update/install_checkpoint.cpp
  # Files that include a product header after Qt's keyword macros (emit)
  # came in with the file before them.
  src/gui/common/application_owner.cpp
  src/apps/gui/single_instance.cpp
  tests/gui_qtui_linearization/draft_linearization_dialog_test.cpp
  tests/gui_qtui_linearization/linearization_dialog_test.cpp
  # File-local names that clash with another file of the same target: they
  # share the batches of cmake/ZelvoUnityGroups.cmake instead.
  src/ai/background/mask_prediction.cpp
  src/ai/background/onnx_session_cache.cpp
  src/apps/gui/first_run_migration.cpp
  src/apps/gui/probes/main_window_preview_probe.cpp
  src/apps/gui/probes/ui_responsiveness_probe.cpp
  src/apps/updater/updater_payload_check.cpp
  src/apps/updater/updater_self_replace.cpp
  src/color/linearization_graphs.cpp
  src/diagnostics/diagnostics_upload.cpp
  src/gui/qtui/dialogs/profile_extra_channel_map_dialog.cpp
  src/gui/qtui/linearization/draft_linearization_dialog.cpp
  src/gui/qtui/linearization/linearization_dialog.cpp
  src/gui/qtui/preview/preview_brush.cpp
  src/gui/runtime/rip_jobs/tcp_send/tcp_send_queue.cpp
  src/gui/runtime/update/release_notes.cpp
  src/gui/runtime/update/runtime_update_client.cpp
  src/gui/runtime/workspace/previews/preview_decode.cpp
  src/gui/runtime/workspace/previews/processed_previews.cpp
  src/gui/text/builtin_russian.cpp
  src/hotfolder/hotfolder_settings.cpp
  src/hotfolder/hotfolder_state.cpp
  src/imaging/probe/image_meta_probe.cpp
  src/imaging/tiff/tiff_reader.cpp
  src/imaging/zip/zip_inflate.cpp
  src/nesting/contour/parity_fitness.cpp
  src/nesting/contour/parity_instances.cpp
  src/nesting/contour/parity_strategy.cpp
  src/nesting/contour/placement_candidates.cpp
  src/nesting/contour/placement_worker.cpp
  src/nesting/contour/repeated_row_layouts.cpp
  src/nesting/contour/repeated_template_stage.cpp
  src/nesting/contour/row_compaction.cpp
  src/nesting/rect/free_rect_pass.cpp
  src/nesting/genetic/genetic_part.cpp
  src/nesting/genetic/genetic_search.cpp
  src/nesting/rect/nesting_layout.cpp
  src/nesting/geometry/polygon_predicates.cpp
  src/nesting/rect/shelf_pass.cpp
  src/nesting/vector/block_positions.cpp
  src/nesting/vector/block_row_compaction.cpp
  src/nesting/vector/contour_layout.cpp
  src/nesting/vector/group_block_layout.cpp
  src/nesting/vector/group_block_planning.cpp
  src/nesting/vector/placement_conflict.cpp
  src/nesting/vector/placement_geometry.cpp
  src/nesting/vector/source_contour.cpp
  src/nesting/vector_nesting/vector_nesting.cpp
  src/nesting/vector_nesting/vector_nesting_collision.cpp
  src/nesting/vector_nesting/vector_nesting_search.cpp
  src/platform/process_runner_posix.cpp
  src/platform/process_table_posix.cpp
  src/rip/screening/rip_strip.cpp
  src/rip/stream/autotune_workload.cpp
  src/rip/stream/rip_profile.cpp
  src/rip/stream/stage_hash.cpp
  src/rip/stream/stream_rip.cpp
  src/settings/icc_settings.cpp
  src/settings/image_processing_settings.cpp
  src/settings/job_settings_file.cpp
  src/settings/output_naming.cpp
  src/settings/rip_performance_settings.cpp
  src/settings/rip_settings_file.cpp
  src/settings/sheet_annotation_settings.cpp
  src/update/payload_manifest.cpp
  src/update/signed_manifest.cpp
  src/update/updater_launch.cpp
  src/update/updater_staging.cpp
  tests/ai_background/background_removal_test.cpp
  tests/color/cgats_reader_test.cpp
  tests/color/draft_linearization_test.cpp
  tests/color/linearization_package_test.cpp
  tests/color/measurement_luts_test.cpp
  tests/color/xrite_reader_test.cpp
  tests/compose/alpha_crop_scan_test.cpp
  tests/compose/composed_strip_test.cpp
  tests/compose/item_geometry_test.cpp
  tests/compose/strip_compositor_test.cpp
  tests/gui_qtui/main_road_test.cpp
  tests/gui_qtui/preview_canvas_view_test.cpp
  tests/gui_qtui_linearization/dialog_geometry_probe_test.cpp
  tests/gui_runtime/add_to_nest_test.cpp
  tests/gui_runtime/first_launch_color_config_test.cpp
  tests/gui_runtime/threads/hotfolder_runtime_test.cpp
  tests/gui_runtime/main_command_executor_test.cpp
  tests/gui_runtime/metadata_probe_test.cpp
  tests/gui_runtime/path_import_test.cpp
  tests/gui_runtime/preview_decode_test.cpp
  tests/gui_runtime/preview_thumbnails_test.cpp
  tests/gui_runtime/runtime_snapshot_test.cpp
  tests/gui_text/language_files_test.cpp
  tests/imaging/image_loader_test.cpp
  tests/imaging/pdf_render_service_test.cpp
  tests/imaging/psd_reader_test.cpp
  tests/imaging/slow/wic_large_test.cpp
  tests/imaging/tiff_psd_raster_source_test.cpp
  tests/imaging/wic_raster_source_test.cpp
  tests/nesting/nesting_layout_test.cpp
  tests/nesting/packing_pass_test.cpp
  tests/nesting/polygon_predicates_test.cpp
  tests/nesting_contour/candidate_scoring_test.cpp
  tests/nesting_contour/placement_worker_test.cpp
  tests/nesting_contour/row_compaction_test.cpp
  tests/nesting_vector/block_positions_test.cpp
  tests/nesting_vector/grouped_layout_candidate_test.cpp
  tests/nesting_vector/grouped_rows_backend_test.cpp
  tests/platform/json_file_io_test.cpp
  tests/screening/choke_screen_test.cpp
  tests/screening/rip_engine_test.cpp
  tests/settings/job_settings_test.cpp
  tests/settings/output_channels_test.cpp
  tests/settings/print_modes_test.cpp
  tests/stream/hoson_writer_test.cpp
  tests/stream/rip_job_runner_test.cpp
  tests/stream/sequential_file_appender_test.cpp
  tests/stream/stream_rip_test.cpp
  tests/update/update_check_test.cpp
  tests/update/updater_launch_test.cpp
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
