# End-to-end tests of the revaro command-line tool: each case drives the
# built executable on real files from a shell script.
# Only when the tool is built (REVARO_TOOLS).
if(TARGET revaro_cli)
  set(REVARO_CLI_CASES
    usage round_trip block_sizes cp cat info check errors damaged read_only
    disk_full long_paths progress interrupt streams conventions
    recursive threads large)
  foreach(case ${REVARO_CLI_CASES})
    add_test(NAME revaro_cli.${case}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/revaro_cli.sh ${case}
              $<TARGET_FILE:revaro_cli>)
    # 77: the machine cannot run the case (no pseudo-terminal, say).
    set_tests_properties(revaro_cli.${case} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

# The tool's own logic that needs no files, in the common test program.
target_sources(revaro_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/revaro/progress_bar.cc
  ${PROJECT_SOURCE_DIR}/tools/revaro/block_choice.cc)
target_include_directories(revaro_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/revaro)
