# Checks that core/ keeps its layers (ARCHITECTURE.md): every #include of a
# core file names a folder that the including folder may use, no core file
# includes the window, the programs or the tests, and none includes a header
# of Qt Widgets or Qt Gui (the command-line program links the core alone).
# Fails with one line per include that breaks the rule.
#   cmake -DTUNWICK_SOURCE_DIR=<checkout> [-DTUNWICK_QT_UI_INCLUDE_DIRS=<dirs>] -P tests/core_layers.cmake

cmake_minimum_required(VERSION 3.22)

if(NOT TUNWICK_SOURCE_DIR)
    message(FATAL_ERROR "core_layers: pass -DTUNWICK_SOURCE_DIR=<checkout>")
endif()

# The folders a folder may include besides itself. model and platform are the
# floor; the subsystems stand side by side on it; run alone combines them.
set(_floor model platform)
set(_subsystems import search download library cookies tools)
set(_uses_model "")
set(_uses_platform "")
foreach(_subsystem IN LISTS _subsystems)
    set(_uses_${_subsystem} ${_floor})
endforeach()
set(_uses_run ${_floor} ${_subsystems})
set(_folders ${_floor} ${_subsystems} run)

# The header names of Qt Widgets and Qt Gui ("QWidget", "QImage", …), from
# their include folders when the build passes them.
set(_ui_headers "")
string(REPLACE "|" ";" _ui_dirs "${TUNWICK_QT_UI_INCLUDE_DIRS}")
foreach(_dir IN LISTS _ui_dirs)
    get_filename_component(_module "${_dir}" NAME)
    if(_module MATCHES "^Qt(Widgets|Gui)$")
        file(GLOB _names RELATIVE "${_dir}" "${_dir}/Q*")
        list(APPEND _ui_headers ${_names})
    endif()
endforeach()

set(_problems "")
file(GLOB _loose LIST_DIRECTORIES false "${TUNWICK_SOURCE_DIR}/core/*.h" "${TUNWICK_SOURCE_DIR}/core/*.cpp")
foreach(_file IN LISTS _loose)
    file(RELATIVE_PATH _name "${TUNWICK_SOURCE_DIR}" "${_file}")
    string(APPEND _problems "${_name}: a core file outside the subsystem folders\n")
endforeach()

file(GLOB _entries LIST_DIRECTORIES true "${TUNWICK_SOURCE_DIR}/core/*")
foreach(_entry IN LISTS _entries)
    if(NOT IS_DIRECTORY "${_entry}")
        continue()
    endif()
    get_filename_component(_folder "${_entry}" NAME)
    if(NOT _folder IN_LIST _folders)
        string(APPEND _problems "core/${_folder}: a folder missing from the layers in tests/core_layers.cmake\n")
        continue()
    endif()
    file(GLOB_RECURSE _sources "${_entry}/*.h" "${_entry}/*.cpp")
    foreach(_source IN LISTS _sources)
        file(RELATIVE_PATH _name "${TUNWICK_SOURCE_DIR}" "${_source}")
        file(STRINGS "${_source}" _qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
        foreach(_line IN LISTS _qt_includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" _included "${_line}")
            if(_included MATCHES "^Qt(Widgets|Gui)/" OR _included IN_LIST _ui_headers)
                string(APPEND _problems "${_name}: includes <${_included}> (core never uses Qt Widgets or Qt Gui)\n")
            endif()
        endforeach()
        file(STRINGS "${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(_line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _included "${_line}")
            if(_included MATCHES "^(ui|app|tests|bench)/")
                string(APPEND _problems "${_name}: includes ${_included} (core never includes ${CMAKE_MATCH_1}/)\n")
            elseif(_included MATCHES "^core/([^/]+)/")
                set(_target "${CMAKE_MATCH_1}")
                if(NOT _target STREQUAL _folder AND NOT _target IN_LIST _uses_${_folder})
                    string(APPEND _problems "${_name}: includes ${_included} (core/${_folder} may not use core/${_target})\n")
                endif()
            elseif(_included MATCHES "^core/")
                string(APPEND _problems "${_name}: includes ${_included} (a core file outside the subsystem folders)\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(_problems)
    message(FATAL_ERROR "core layers broken:\n${_problems}")
endif()
message(STATUS "core layers: every include stays within its layer")
