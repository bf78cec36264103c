# Fails when the program names a library matching TUNWICK_FORBIDDEN (a regular
# expression; Qt Widgets or Qt Gui unless given) among the libraries it needs
# (readelf -d): the command-line program stays usable on a machine without the
# widget stack, and neither program loads Python before it runs yt-dlp.
#   cmake -DTUNWICK_PROGRAM=<path> [-DTUNWICK_FORBIDDEN=<regex>] -P tests/linked_libraries.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT TUNWICK_FORBIDDEN)
    set(TUNWICK_FORBIDDEN "libQt6(Widgets|Gui)")
endif()
find_program(_readelf readelf REQUIRED)
execute_process(COMMAND ${_readelf} -d "${TUNWICK_PROGRAM}" OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "readelf -d ${TUNWICK_PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" _needed "${_dynamic}")
message(STATUS "${TUNWICK_PROGRAM} needs:\n${_needed}")
foreach(_line IN LISTS _needed)
    if(_line MATCHES "${TUNWICK_FORBIDDEN}")
        message(FATAL_ERROR "${TUNWICK_PROGRAM} links ${CMAKE_MATCH_0}: ${_line}")
    endif()
endforeach()
