# urldb.exe match (the Windows build, under Wine) must print what the native
# urldb match prints for the same URLs: the same standard output byte for
# byte (line ends aside), the same error lines (the run's timing aside) and
# the same exit code, in every mode of the command.
#
#   cmake -DNATIVE_CLI=... -DWINDOWS_CLI=... -DWINE_RUN=<sh;wine_run.sh;state;wine>
#         -DURLS=<file of URLs> -P compare_match.cmake
if(NOT EXISTS "${NATIVE_CLI}")
  message(FATAL_ERROR "the native urldb ${NATIVE_CLI} is missing: build the release preset first")
endif()

# Arguments of each run; ';' separates arguments, '|' separates runs.
set(runs
  "match|http://www.example.test/|HTTP://Shop.Example.COM:8443/a?b#c|not-a-url"
  "match|--input|${URLS}"
  "match|--json|--input|${URLS}"
  "match|--threads|3|--input|${URLS}")

function(normalised text out)
  string(REPLACE "\r\n" "\n" text "${text}")
  # The summary line's time and rate differ from run to run.
  string(REGEX REPLACE ", [0-9.]+ s, [0-9.]+ URLs/s" ", <time>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(run IN LISTS runs)
  string(REPLACE "|" ";" args "${run}")
  execute_process(COMMAND ${NATIVE_CLI} ${args}
    OUTPUT_VARIABLE nativeOut ERROR_VARIABLE nativeErr RESULT_VARIABLE nativeCode)
  execute_process(COMMAND ${WINE_RUN} ${WINDOWS_CLI} ${args}
    OUTPUT_VARIABLE windowsOut ERROR_VARIABLE windowsErr RESULT_VARIABLE windowsCode)
  normalised("${nativeOut}" nativeOut)
  normalised("${windowsOut}" windowsOut)
  normalised("${nativeErr}" nativeErr)
  normalised("${windowsErr}" windowsErr)
  string(REPLACE ";" " " shown "${args}")
  if(nativeOut STREQUAL "")
    message(SEND_ERROR "urldb ${shown}: the native command printed nothing (${nativeErr})")
    math(EXPR failures "${failures} + 1")
  endif()
  if(NOT nativeOut STREQUAL windowsOut)
    message(SEND_ERROR "urldb ${shown}: standard output differs\n"
      "native:\n${nativeOut}\nWindows:\n${windowsOut}")
    math(EXPR failures "${failures} + 1")
  endif()
  if(NOT nativeErr STREQUAL windowsErr)
    message(SEND_ERROR "urldb ${shown}: standard error differs\n"
      "native:\n${nativeErr}\nWindows:\n${windowsErr}")
    math(EXPR failures "${failures} + 1")
  endif()
  if(NOT nativeCode STREQUAL windowsCode)
    message(SEND_ERROR "urldb ${shown}: exit code ${nativeCode} natively, ${windowsCode} on Windows")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  message(STATUS "urldb match prints the same natively and on Windows")
endif()
