# The desktop integration that `cmake --install` adds on Linux, and the Debian
# package of it: `cpack -G DEB` in a build folder writes
# tunwick_<version>_<arch>.deb, which installs under /usr, where the programs
# find their resources in /usr/share/tunwick (the packaged mode).

set(TUNWICK_APP_ID io.github.tunwick.Tunwick)

install(FILES dist/${TUNWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/${TUNWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The licence, where Debian looks for it.
install(FILES dist/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tunwick)
# PNGs of the usual sizes and the scalable drawing, made by resources/make_resources.sh.
install(DIRECTORY dist/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The manual pages carry the version and are installed compressed, as Debian wants them.
foreach(page tunwick tunwick-cli)
    configure_file(dist/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
    file(ARCHIVE_CREATE OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
         PATHS ${CMAKE_BINARY_DIR}/man/${page}.1
         FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(TUNWICK_PACKAGE_MAINTAINER "Tunwick developers <tunwick@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunwick)
set(CPACK_PACKAGE_VENDOR "Tunwick developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TUNWICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/tunwick/tunwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a playlist CSV export into tagged audio files")
set(CPACK_PACKAGE_DESCRIPTION
    "Tunwick reads a playlist exported from a streaming service as CSV, searches
every track on YouTube Music, downloads the best confident match with yt-dlp,
converts it to M4A (AAC) or MP3 with FFmpeg, optionally through an equalizer
and loudness normalisation, writes title, artist, album and cover art, and
writes .m3u8 and .m3u playlists. Tracks without a confident match can be
rescued by hand from their ranked alternatives.

The package holds the window (tunwick) and the command-line program
(tunwick-cli) for terminals, scripts and home servers.")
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
set(tunwick_depends ffmpeg yt-dlp gpgv qt6-qpa-plugins)
if(TUNWICK_HAS_YTDLP_ENGINE)
    # The embedded interpreter (libpython, found by dpkg-shlibdeps) runs as the
    # system's python3, with its standard library and yt-dlp's modules.
    list(APPEND tunwick_depends python3)
endif()
list(JOIN tunwick_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
