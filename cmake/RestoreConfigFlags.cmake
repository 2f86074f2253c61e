# A configure that stopped before it found a language's compiler (a missing
# toolchain, say) leaves that language's per-configuration flags in the
# cache as empty strings, and CMake never fills a cached value in again: the
# next configure, with the toolchain installed, would build "Release"
# without optimisation. An empty value where CMake has a default is put
# back to that default. (Flags set on purpose are never empty for GCC or
# clang, whose defaults all carry at least -O or -g.)
get_property(_urldb_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(_lang IN LISTS _urldb_languages)
  foreach(_config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set(_var CMAKE_${_lang}_FLAGS_${_config})
    if(DEFINED CACHE{${_var}} AND "$CACHE{${_var}}" STREQUAL ""
       AND NOT "${${_var}_INIT}" MATCHES "^ *$")
      string(STRIP "${${_var}_INIT}" _default)
      get_property(_help CACHE ${_var} PROPERTY HELPSTRING)
      set(${_var} "${_default}" CACHE STRING "${_help}" FORCE)
      message(STATUS "${_var} was empty in the cache (left by a failed configure): now ${_default}")
    endif()
  endforeach()
endforeach()
