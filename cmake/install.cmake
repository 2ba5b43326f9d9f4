# Install rules: the shared and static libraries, every header under
# include/revaro/, the CMake package (revaro::revaro, revaro::revaro_static)
# and revaro.pc for pkg-config.

install(TARGETS revaro revaro_static EXPORT revaroTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
    NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# The whole directory, so that a header added there is installed as well.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/revaro
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

set(REVARO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/revaro)
install(EXPORT revaroTargets NAMESPACE revaro::
  DESTINATION ${REVARO_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/revaroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/revaroConfig.cmake
  INSTALL_DESTINATION ${REVARO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/revaroConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/revaroConfig.cmake
  ${PROJECT_BINARY_DIR}/revaroConfigVersion.cmake
  DESTINATION ${REVARO_CMAKE_DIR} COMPONENT Development)

# revaro.pc names the prefix the files are installed under, which
# `cmake --install --prefix` may choose only at install time: the file is
# written then.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(REVARO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    # Escaped once more for the install script below.
    set(REVARO_PC_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
list(TRANSFORM REVARO_CODEC_LIBRARIES PREPEND -l OUTPUT_VARIABLE REVARO_PC_CODEC_LIBS)
list(TRANSFORM REVARO_REMOTE_LIBRARIES PREPEND -l OUTPUT_VARIABLE REVARO_PC_REMOTE_LIBS)
list(APPEND REVARO_PC_CODEC_LIBS ${REVARO_PC_REMOTE_LIBS})
list(JOIN REVARO_PC_CODEC_LIBS " " REVARO_PC_CODEC_LIBS)
set(REVARO_PC_PRIVATE_LIBS "${REVARO_PC_CODEC_LIBS} ${CMAKE_THREAD_LIBS_INIT}")
install(CODE "
  set(REVARO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(REVARO_PC_LIBDIR \"${REVARO_PC_LIBDIR}\")
  set(REVARO_PC_INCLUDEDIR \"${REVARO_PC_INCLUDEDIR}\")
  set(REVARO_PC_PRIVATE_LIBS \"${REVARO_PC_PRIVATE_LIBS}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/revaro.pc.in\"
                 \"${PROJECT_BINARY_DIR}/revaro.pc\" @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/revaro.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
