# How the Windows build links module images (urldb.dll and the test images
# built like it): lld in its MinGW mode, called directly, with no start
# files, no libraries and no import library. A PE image that imports
# nothing then has no import directory at all (GNU ld would write an empty
# one). MODULE libraries of the calling directory are linked this way;
# call the macro in each directory that builds module images.
macro(urldb_link_module_images_with_lld)
  set(CMAKE_CXX_CREATE_SHARED_MODULE
    "${URLDB_LLD} -m i386pep --shared <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_C_CREATE_SHARED_MODULE "${CMAKE_CXX_CREATE_SHARED_MODULE}")
  # Not even the system libraries a Windows program gets by default.
  set(CMAKE_CXX_STANDARD_LIBRARIES "")
  set(CMAKE_C_STANDARD_LIBRARIES "")
endmacro()

# Link options of every module image: the load entry that only reports
# success, exports limited to what is marked dllexport, and a relocatable
# image so the loader may place it anywhere.
set(URLDB_MODULE_IMAGE_LINK_OPTIONS
  --entry=urldbImageEntry --exclude-all-symbols --dynamicbase --high-entropy-va
  --nxcompat --subsystem=windows)
