# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE): the tarball's settings.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGE_FILE_NAME "q-${CPACK_PACKAGE_VERSION}-linux-${CPACK_Q_ARCH}")
  # bin/, share/ at the top: unpacked into a prefix as they are.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  if(CPACK_Q_MUSL_BUILD_DIR)
    # The static musl build, configured and brought up to date here.
    execute_process(
      COMMAND ${CPACK_Q_CMAKE} -S ${CPACK_Q_SOURCE_DIR} -B ${CPACK_Q_MUSL_BUILD_DIR}
              -DCMAKE_TOOLCHAIN_FILE=${CPACK_Q_SOURCE_DIR}/cmake/musl-gcc.cmake
              -DQ_MUSL_SPECS=${CPACK_Q_MUSL_SPECS}
              -DCMAKE_BUILD_TYPE=Release -DQ_WERROR=ON
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CPACK_Q_CMAKE} --build ${CPACK_Q_MUSL_BUILD_DIR} --parallel 6
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_Q_MUSL_BUILD_DIR};q;q;/")
  endif()
endif()
