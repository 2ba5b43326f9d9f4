# End-to-end tests of revaro-mount: real programs through a mount made in a
# mount namespace of its own; skipped where the machine cannot mount.
if(TARGET revaro_mount AND TARGET revaro_cli)
  set(REVARO_MOUNT_CASES tree plain_option tar sed append sqlite random remount errors capacity cut_short)
  foreach(case ${REVARO_MOUNT_CASES})
    add_test(NAME revaro_mount.${case}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/mount/revaro_mount.sh ${case}
              $<TARGET_FILE:revaro_mount> $<TARGET_FILE:revaro_cli>)
    set_tests_properties(revaro_mount.${case} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
