# The manual page of revaro-mount against its --help.
if(TARGET revaro_mount)
  add_test(NAME revaro_mount.manual
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/revaro_mount_manual.sh
            $<TARGET_FILE:revaro_mount> ${PROJECT_SOURCE_DIR}/docs/revaro-mount.1)
endif()

# End-to-end tests of revaro-mount: real programs through a mount made in a
# mount namespace of its own; skipped where the machine cannot mount.
if(TARGET revaro_mount AND TARGET revaro_cli)
  set(REVARO_MOUNT_CASES tree plain_option tar sed append sqlite sqlite_format2 random remount errors capacity
    capacity_checksums capacity_format2 format2_defaults cut_short parallel parallel_format2 large_plain large_format2 sparse_format2)
  foreach(case ${REVARO_MOUNT_CASES})
    add_test(NAME revaro_mount.${case}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/mount/revaro_mount.sh ${case}
              $<TARGET_FILE:revaro_mount> $<TARGET_FILE:revaro_cli>)
    set_tests_properties(revaro_mount.${case} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()

  # A table of file system cases, the same on a local directory and on the
  # mount.
  add_executable(revaro_mount_posix_table ${PROJECT_SOURCE_DIR}/tests/mount/posix_table.cc)
  revaro_warnings(revaro_mount_posix_table)
  foreach(case posix_table posix_table_plain posix_table_format2)
    add_test(NAME revaro_mount.${case}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/mount/revaro_mount.sh ${case}
              $<TARGET_FILE:revaro_mount> $<TARGET_FILE:revaro_cli>
              $<TARGET_FILE:revaro_mount_posix_table>)
    set_tests_properties(revaro_mount.${case} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()

  # Random operations checked against a model of the bytes, over every
  # layout of new files.
  add_executable(revaro_mount_random_ops ${PROJECT_SOURCE_DIR}/tests/mount/random_ops.cc)
  revaro_warnings(revaro_mount_random_ops)
  foreach(layout plain b512 b4096 b16384 b64512
          b512_nosums b4096_nosums b16384_nosums b64512_nosums format2_b4096 format2_b32768)
    add_test(NAME revaro_mount.random_ops.${layout}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/mount/revaro_mount.sh random_ops
              $<TARGET_FILE:revaro_mount> $<TARGET_FILE:revaro_cli>
              $<TARGET_FILE:revaro_mount_random_ops> ${layout})
    set_tests_properties(revaro_mount.random_ops.${layout} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
