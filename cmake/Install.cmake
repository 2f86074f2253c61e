# What `cmake --install` puts where (GNUInstallDirs):
#
#   bin/urldb (urldb.exe)                  the command
#   lib/liburldb.so, or bin/urldb.dll      the module; the command looks for it
#                                          beside itself, then in the install's
#                                          lib folder (URLDB_INSTALLED_MODULE_DIR)
#   lib/liburldb_*.a                       the SDK, the tools and the reference host
#   include/urldb/*.h                      the public C headers: abi.h, every record a
#                                          caller reads, and the constants beside it
#   include/urldb/<folder>/*.h             the libraries' headers (client/, hashing/,
#                                          dbtools/, hosting/), included as
#                                          <urldb/client/match_driver.h>
#   lib/cmake/urldb/                       the CMake package: find_package(urldb CONFIG)
#                                          gives urldb::sdk, urldb::dbtools, urldb::host,
#                                          urldb::module and urldb::command
#   lib/pkgconfig/urldb.pc                 pkg-config: the headers' flags, the
#                                          libraries, and the module's path as the
#                                          variable `module`
#   share/doc/urldb/                       README.md, and docs/*.md in docs/ as in
#                                          the source tree, so their links hold
#
# A library joins the package through urldb_install_library (below); what it
# links must be installed libraries too, system libraries, or imported
# targets of a package (ZLIB::ZLIB, ICU::uc): urldbConfig.cmake finds each
# such package again (find_dependency), named by the targets' namespace.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(URLDB_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/urldb)

# Installs static library `target` as urldb::`exportName` with the headers
# (*.h, not recursive) of each source folder given, into include/urldb/<folder>.
# Declare a library after the libraries it links.
# The target's own include directories serve the build tree only; installed,
# it points at include/ and include/urldb/.
function(urldb_install_library target exportName)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped)
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<")
      list(APPEND wrapped "${dir}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
                      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/urldb>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}"
    EXPORT_NAME ${exportName})
  # The headers are C++20.
  target_compile_features(${target} INTERFACE cxx_std_20)
  install(TARGETS ${target} EXPORT urldbTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(folder IN LISTS ARGN)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/urldb/${folder})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY URLDB_INSTALLED_LIBRARIES ${target})
endfunction()

# The module: loaded at run time, never linked. A Windows DLL goes beside
# the programs that load it.
if(WIN32)
  set(URLDB_MODULE_DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  set(URLDB_MODULE_DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
set_target_properties(urldb_module PROPERTIES EXPORT_NAME module)
install(TARGETS urldb_module EXPORT urldbTargets
  LIBRARY DESTINATION ${URLDB_MODULE_DESTINATION}
  RUNTIME DESTINATION ${URLDB_MODULE_DESTINATION})
file(RELATIVE_PATH _urldb_module_from_bin
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${URLDB_MODULE_DESTINATION})
if(_urldb_module_from_bin STREQUAL "")
  set(_urldb_module_from_bin .)
endif()
target_compile_definitions(urldb_cli PRIVATE URLDB_INSTALLED_MODULE_DIR="${_urldb_module_from_bin}")

set_target_properties(urldb_cli PROPERTIES EXPORT_NAME command)
install(TARGETS urldb_cli EXPORT urldbTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB _urldb_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_urldb_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

file(GLOB _urldb_public_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/urldb/*.h)
install(FILES ${_urldb_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/urldb)
urldb_install_library(urldb_client sdk client hashing)
urldb_install_library(urldb_dbtools dbtools dbtools)
urldb_install_library(urldb_hosting host hosting)

# What the installed libraries link, followed through every target: the
# libraries of the pkg-config file (ours first, then the system's, each once)
# and the imported targets whose packages the CMake package must find.
function(_urldb_link_closure item)
  # An imported target of a package found in a subdirectory is visible only
  # there: find the package again here, as the installed package will.
  if(NOT TARGET ${item} AND item MATCHES "^([A-Za-z0-9_]+)::([A-Za-z0-9_]+)$")
    if(CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
      find_package(${CMAKE_MATCH_1} QUIET)
    else()
      find_package(${CMAKE_MATCH_1} QUIET COMPONENTS ${CMAKE_MATCH_2})
    endif()
    if(NOT TARGET ${item})
      message(WARNING "${item}, linked by an installed library, is no target here: "
        "urldb.pc and urldbConfig.cmake miss it")
      return()
    endif()
  endif()
  if(TARGET ${item})
    get_property(seen GLOBAL PROPERTY URLDB_LINK_CLOSURE_SEEN)
    if(item IN_LIST seen)
      return()
    endif()
    set_property(GLOBAL APPEND PROPERTY URLDB_LINK_CLOSURE_SEEN ${item})
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      if(item MATCHES "::")
        set_property(GLOBAL APPEND PROPERTY URLDB_IMPORTED_DEPENDENCIES ${item})
      endif()
      foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION IMPORTED_LOCATION_NOCONFIG)
        get_target_property(location ${item} ${property})
        if(location)
          _urldb_link_closure(${location})
          break()
        endif()
      endforeach()
    elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(GLOBAL APPEND PROPERTY URLDB_PC_OWN "-l$<TARGET_FILE_BASE_NAME:${item}>")
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link AND NOT link MATCHES "^\\$<")
        _urldb_link_closure(${link})
      endif()
    endforeach()
  elseif(item MATCHES "^-")
    set_property(GLOBAL APPEND PROPERTY URLDB_PC_SYSTEM "${item}")
  elseif(IS_ABSOLUTE "${item}")
    get_filename_component(name "${item}" NAME_WE)
    string(REGEX REPLACE "^lib" "" name "${name}")
    set_property(GLOBAL APPEND PROPERTY URLDB_PC_SYSTEM "-l${name}")
  elseif(item)
    set_property(GLOBAL APPEND PROPERTY URLDB_PC_SYSTEM "-l${item}")
  endif()
endfunction()

# Writes the CMake package and the pkg-config file; called once, below, after
# every installed library has been declared.
function(urldb_install_package)
  get_property(libraries GLOBAL PROPERTY URLDB_INSTALLED_LIBRARIES)
  list(REVERSE libraries)  # dependents first: the host, the tools, the SDK
  foreach(library IN LISTS libraries)
    _urldb_link_closure(${library})
  endforeach()

  # find_dependency for each package an installed library's imported
  # targets come from: NAME for NAME::NAME, else NAME COMPONENTS ....
  get_property(imported GLOBAL PROPERTY URLDB_IMPORTED_DEPENDENCIES)
  set(packages)
  foreach(target IN LISTS imported)
    string(REGEX MATCH "^[^:]+" package "${target}")
    list(APPEND packages ${package})
    string(REGEX REPLACE "^[^:]+::" "" component "${target}")
    if(NOT component STREQUAL package)
      list(APPEND components_${package} ${component})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(URLDB_FIND_DEPENDENCIES "")
  foreach(package IN LISTS packages)
    if(components_${package})
      list(REMOVE_DUPLICATES components_${package})
      list(JOIN components_${package} " " list)
      string(APPEND URLDB_FIND_DEPENDENCIES "find_dependency(${package} COMPONENTS ${list})\n")
    else()
      string(APPEND URLDB_FIND_DEPENDENCIES "find_dependency(${package})\n")
    endif()
  endforeach()

  install(EXPORT urldbTargets NAMESPACE urldb:: FILE urldbTargets.cmake
    DESTINATION ${URLDB_CMAKE_PACKAGE_DIR})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/urldbConfig.cmake.in
    ${CMAKE_BINARY_DIR}/urldbConfig.cmake INSTALL_DESTINATION ${URLDB_CMAKE_PACKAGE_DIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/urldbConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/urldbConfig.cmake ${CMAKE_BINARY_DIR}/urldbConfigVersion.cmake
    DESTINATION ${URLDB_CMAKE_PACKAGE_DIR})

  get_property(own GLOBAL PROPERTY URLDB_PC_OWN)
  get_property(system GLOBAL PROPERTY URLDB_PC_SYSTEM)
  list(REMOVE_DUPLICATES own)
  # A system library stays at its last place, after everything that needs it.
  list(REVERSE system)
  list(REMOVE_DUPLICATES system)
  list(REVERSE system)
  list(JOIN own " " URLDB_PC_LIBS)
  list(JOIN system " " URLDB_PC_SYSTEM_LIBS)
  set(pcDir ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH URLDB_PC_PREFIX_FROM_PC_DIR ${pcDir} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" URLDB_PC_PREFIX_FROM_PC_DIR "${URLDB_PC_PREFIX_FROM_PC_DIR}")
  file(RELATIVE_PATH URLDB_PC_MODULE_DIR ${CMAKE_INSTALL_PREFIX}
    ${CMAKE_INSTALL_PREFIX}/${URLDB_MODULE_DESTINATION})
  set(URLDB_PC_MODULE_FILE "$<TARGET_FILE_NAME:urldb_module>")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/urldb.pc.in ${CMAKE_BINARY_DIR}/urldb.pc.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/urldb.pc INPUT ${CMAKE_BINARY_DIR}/urldb.pc.in)
  install(FILES ${CMAKE_BINARY_DIR}/urldb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

urldb_install_package()
