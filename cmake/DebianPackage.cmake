# The desktop integration that `cmake --install` adds on Linux, and the Debian
# packages of it: `cpack -G DEB` in a build folder writes
# tunwick-cli_<version>_<arch>.deb (the command-line program, yt-dlp's release
# keyring; no widget stack) and tunwick_<version>_<arch>.deb (the window, its
# desktop integration and resources; it depends on tunwick-cli). Both install
# under /usr, where the programs find their data in /usr/share/tunwick (the
# packaged mode).

set(TUNWICK_APP_ID io.github.tunwick.Tunwick)

install(FILES dist/${TUNWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
install(FILES dist/${TUNWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
# The licence, where Debian looks for it: in each package's own folder.
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tunwick COMPONENT gui)
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tunwick-cli COMPONENT cli)
# PNGs of the usual sizes and the scalable drawing, made by resources/make_resources.sh.
install(DIRECTORY dist/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT gui)

# The manual pages carry the version and are installed compressed, as Debian wants them.
foreach(page tunwick tunwick-cli)
    if(page STREQUAL "tunwick")
        set(component gui)
    else()
        set(component cli)
    endif()
    configure_file(dist/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
         PATHS ${CMAKE_BINARY_DIR}/man/${page}.1
         FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

set(TUNWICK_PACKAGE_MAINTAINER "Tunwick developers <tunwick@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)
set(CPACK_PACKAGE_NAME tunwick)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME tunwick-cli)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME tunwick)
set(CPACK_PACKAGE_VENDOR "Tunwick developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TUNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/tunwick/tunwick")
# Each package's description begins with its own one-line summary (CPack
# takes the first line as the synopsis when no common summary is set).
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "turn a playlist CSV export into tagged audio files
Tunwick reads a playlist exported from a streaming service as CSV, searches
every track on YouTube Music, downloads the best confident match with yt-dlp,
converts it to M4A (AAC) or MP3 with FFmpeg, optionally through an equalizer
and loudness normalisation, writes title, artist, album and cover art, and
writes .m3u8 and .m3u playlists. Tracks without a confident match can be
rescued by hand from their ranked alternatives.

This package holds the window (tunwick); the command-line program comes
with it, in tunwick-cli.")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "turn a playlist CSV export into tagged audio files (command line)
Tunwick reads a playlist exported from a streaming service as CSV, searches
every track on YouTube Music, downloads the best confident match with yt-dlp,
converts it with FFmpeg and writes tags, covers and playlists.

This package holds the command-line program (tunwick-cli) for terminals,
scripts and home servers; it needs no graphical libraries. The window is in
the tunwick package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps adds the libraries the programs link (Qt 6, TagLib, SQLite,
# libpython); the list names what they run or load without linking it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# gpgv verifies the yt-dlp that Tunwick fetches for itself (tunwick-cli --update-tools).
set(tunwick_cli_depends ffmpeg yt-dlp gpgv)
if(TUNWICK_HAS_YTDLP_ENGINE)
    # The embedded interpreter (libpython, found by dpkg-shlibdeps) runs as the
    # system's python3, with its standard library and yt-dlp's modules.
    list(APPEND tunwick_cli_depends python3)
endif()
list(JOIN tunwick_cli_depends ", " CPACK_DEBIAN_CLI_PACKAGE_DEPENDS)
# The window runs the same tools and reads the same keyring, which tunwick-cli
# brings, of the very same build.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "tunwick-cli (= ${PROJECT_VERSION}), qt6-qpa-plugins")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
