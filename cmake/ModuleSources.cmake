# The module's sources: every .cpp under the module's directories. The
# freestanding runtime (memcpy, the stack guard, ...) goes only into the
# module image; the hosted copy used by white-box tests takes libc's.
set(URLDB_MODULE_DIRS module host sources views hashing ruletree)
set(URLDB_MODULE_SOURCES)
foreach(dir IN LISTS URLDB_MODULE_DIRS)
  file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND URLDB_MODULE_SOURCES ${_found})
endforeach()
list(FILTER URLDB_MODULE_SOURCES EXCLUDE REGEX "/module/(freestanding_runtime|hosted_runtime_stub)\\.cpp$")
set(URLDB_HOSTED_RUNTIME_SOURCE ${CMAKE_SOURCE_DIR}/module/hosted_runtime_stub.cpp)
set(URLDB_RUNTIME_SOURCE ${CMAKE_SOURCE_DIR}/module/freestanding_runtime.cpp)
file(GLOB URLDB_HASHING_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hashing/*.cpp)

# Flags of the freestanding module code: no exceptions, no RTTI, no static
# constructors, no library calls the module does not define itself.
set(URLDB_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fstack-protector-strong -mstack-protector-guard=global)
if(WIN32)
  # A PE image exports only what is marked dllexport. Unwind tables stay:
  # Windows x64 needs them to walk through the module's frames (a host's
  # structured exception handler, a debugger), and they import nothing.
else()
  list(APPEND URLDB_FREESTANDING_FLAGS
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fvisibility=hidden -fvisibility-inlines-hidden
    -fno-plt)
endif()
