# The in-process yt-dlp engine embeds CPython and runs the yt_dlp package in it.
# It is built when the embedding files (headers and the shared library) are
# found; without them Tunwick builds as before and always runs yt-dlp as a
# child process.
#
# On Linux the system's interpreter is taken unless Python3_EXECUTABLE is given:
# a python3 of a version manager (pyenv and the like) earlier on PATH would
# otherwise supply headers and a library that the distribution's yt_dlp package
# was not installed for.
set(TUNWICK_HAS_YTDLP_ENGINE OFF)
if(TUNWICK_YTDLP_ENGINE)
    if(UNIX AND NOT APPLE AND NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
        set(Python3_EXECUTABLE /usr/bin/python3)
    endif()
    find_package(Python3 3.8 COMPONENTS Interpreter Development.Embed)
    if(Python3_Interpreter_FOUND AND Python3_Development.Embed_FOUND)
        # The interpreter's own prefix becomes the engine's Python home, so the
        # embedded interpreter finds the same standard library and packages.
        execute_process(
            COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.base_prefix)"
            OUTPUT_VARIABLE TUNWICK_PYTHON_HOME
            OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE python_prefix_status)
        if(python_prefix_status EQUAL 0)
            file(TO_CMAKE_PATH "${TUNWICK_PYTHON_HOME}" TUNWICK_PYTHON_HOME)
        else()
            set(TUNWICK_PYTHON_HOME "")
        endif()
        file(TO_CMAKE_PATH "${Python3_EXECUTABLE}" TUNWICK_PYTHON_EXECUTABLE)
        set(TUNWICK_HAS_YTDLP_ENGINE ON)
        message(STATUS "In-process yt-dlp engine: Python ${Python3_VERSION} (${Python3_EXECUTABLE})")
    else()
        message(STATUS "In-process yt-dlp engine: Python embedding files not found, building without it")
    endif()
else()
    message(STATUS "In-process yt-dlp engine: disabled")
endif()
