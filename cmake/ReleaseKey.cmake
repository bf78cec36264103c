# yt-dlp's release key as the binary keyring that gpgv reads: made at build
# time from dist/keys/yt-dlp-release.asc (the public key block that yt-dlp
# publishes), after checking that the block holds the key whose fingerprint
# Tunwick pins, and installed to <datadir>/tunwick/keys. Without gpg the
# build goes on without the keyring, and Tunwick then refuses to install a
# yt-dlp it cannot verify.
set(TUNWICK_RELEASE_FINGERPRINT AC0CBBE6848D6A873464AF4E57CF65933B5A7581)
set(TUNWICK_RELEASE_KEYRING ${CMAKE_BINARY_DIR}/keys/yt-dlp-release.gpg)
find_program(TUNWICK_GPG gpg)
if(TUNWICK_GPG)
    add_custom_command(
        OUTPUT ${TUNWICK_RELEASE_KEYRING}
        COMMAND ${CMAKE_COMMAND} -DGPG=${TUNWICK_GPG} -DINPUT=${PROJECT_SOURCE_DIR}/dist/keys/yt-dlp-release.asc
                -DOUTPUT=${TUNWICK_RELEASE_KEYRING} -DFINGERPRINT=${TUNWICK_RELEASE_FINGERPRINT}
                -P ${PROJECT_SOURCE_DIR}/cmake/dearmor_key.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/dist/keys/yt-dlp-release.asc ${PROJECT_SOURCE_DIR}/cmake/dearmor_key.cmake
        COMMENT "yt-dlp's release keyring")
    add_custom_target(tunwick_release_keyring ALL DEPENDS ${TUNWICK_RELEASE_KEYRING})
    install(FILES ${TUNWICK_RELEASE_KEYRING} DESTINATION ${CMAKE_INSTALL_DATADIR}/tunwick/keys COMPONENT cli)
    set(TUNWICK_HAS_RELEASE_KEYRING ON)
else()
    message(WARNING "gpg not found: building without yt-dlp's release keyring (scripts/install-deps installs gnupg)")
    set(TUNWICK_HAS_RELEASE_KEYRING OFF)
endif()
