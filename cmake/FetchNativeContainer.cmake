# Run by the Windows build (cmake -P) to take the database container from
# the native build, so that urldb.dll embeds the very file liburldb.so
# embeds. NATIVE_BUILD is that build's directory, OUTPUT where the copy goes.
# The native build is brought up to date first, with the programs the
# Windows tests compare against (urldb, urldb_list_demo_urls); the copy
# keeps its time stamp when the bytes did not change, so nothing re-links
# needlessly.
if(NOT EXISTS "${NATIVE_BUILD}/CMakeCache.txt")
  message(FATAL_ERROR "the Windows build takes its database container from the native build "
    "${NATIVE_BUILD}, which is not configured: run `cmake --preset release` first "
    "(or set URLDB_NATIVE_BUILD_DIR)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${NATIVE_BUILD}" --target urldb_container_file urldb_cli
          urldb_list_demo_urls
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the database container and urldb in ${NATIVE_BUILD} failed")
endif()
file(STRINGS "${NATIVE_BUILD}/CMakeCache.txt" line REGEX "^URLDB_CONTAINER_FILE:[A-Z]+=")
string(REGEX REPLACE "^URLDB_CONTAINER_FILE:[A-Z]+=" "" native_file "${line}")
if(native_file STREQUAL "" OR NOT EXISTS "${native_file}")
  message(FATAL_ERROR "${NATIVE_BUILD} names no database container file (URLDB_CONTAINER_FILE)")
endif()
file(COPY_FILE "${native_file}" "${OUTPUT}" ONLY_IF_DIFFERENT)
