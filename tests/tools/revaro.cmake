# End-to-end tests of the revaro command-line tool: each case drives the
# built executable on real files from a shell script.
# Only when the tool is built (REVARO_TOOLS).
if(TARGET revaro_cli)
  set(REVARO_CLI_CASES
    usage round_trip block_sizes codecs dictionary cp cat info check errors damaged read_only
    disk_full long_paths progress interrupt streams conventions
    recursive threads large compact free_space mount cut_short small_files leftovers)
  # Rewrites files in place through the library, which the tool does not do.
  add_executable(revaro_library_helper ${CMAKE_CURRENT_LIST_DIR}/library_helper.c)
  set_target_properties(revaro_library_helper PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF
    LINKER_LANGUAGE CXX)
  target_link_libraries(revaro_library_helper PRIVATE revaro)
  revaro_warnings(revaro_library_helper)
  add_test(NAME revaro_cli.completion
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/revaro_completion.sh
            $<TARGET_FILE:revaro_cli> ${PROJECT_SOURCE_DIR}/tools/revaro/completion.bash)
  foreach(case ${REVARO_CLI_CASES})
    add_test(NAME revaro_cli.${case}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/revaro_cli.sh ${case}
              $<TARGET_FILE:revaro_cli> $<TARGET_FILE:revaro_library_helper>)
    # 77: the machine cannot run the case (no pseudo-terminal, say).
    set_tests_properties(revaro_cli.${case} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

# The tool's own logic that needs no files, in the common test program.
target_sources(revaro_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/revaro/progress_bar.cc
  ${PROJECT_SOURCE_DIR}/tools/revaro/block_choice.cc
  ${PROJECT_SOURCE_DIR}/tools/revaro/packing.cc)
target_include_directories(revaro_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/revaro)
