# urldb.exe match (the Windows build, under Wine) must print what the native
# urldb match prints for the same URLs: the same standard output byte for
# byte (line ends aside), the same error lines (the run's timing aside) and
# the same exit code, in every mode of the command.
#
# The URLs: the demonstration rules' sample URLs (hits and near misses, as
# the native urldb_list_demo_urls prints them) and the file URLS of awkward
# and malformed ones.
#
#   cmake -DNATIVE_CLI=... -DNATIVE_DEMO_URLS=... -DWINDOWS_CLI=...
#         -DWINE_RUN=<sh;wine_run.sh;state;wine> -DURLS=<file> -DSCRATCH=<file>
#         -P compare_match.cmake
foreach(program IN ITEMS "${NATIVE_CLI}" "${NATIVE_DEMO_URLS}")
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program} is missing: build the release preset first")
  endif()
endforeach()
execute_process(COMMAND ${NATIVE_DEMO_URLS} OUTPUT_VARIABLE demo RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR demo STREQUAL "")
  message(FATAL_ERROR "${NATIVE_DEMO_URLS} gave no demonstration URLs")
endif()
file(READ "${URLS}" awkward)
file(WRITE "${SCRATCH}" "${demo}${awkward}")
set(URLS "${SCRATCH}")

# Arguments of each run; ';' separates arguments, '|' separates runs.
set(runs
  "match|http://www.example/|https://cart.shop.example/basket|http://www.example.test/|not-a-url"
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
