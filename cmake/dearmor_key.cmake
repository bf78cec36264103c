# cmake -DGPG=gpg -DINPUT=key.asc -DOUTPUT=key.gpg -DFINGERPRINT=<40 hex> -P dearmor_key.cmake
# Writes the binary keyring of an armored public key block, after checking
# that the block holds exactly the key with FINGERPRINT. gpg runs with a
# throw-away home folder, so no one's own keys take part.
cmake_minimum_required(VERSION 3.22)
get_filename_component(_dir "${OUTPUT}" DIRECTORY)
set(_home "${OUTPUT}.gnupg")
file(REMOVE_RECURSE "${_home}")
file(MAKE_DIRECTORY "${_dir}" "${_home}")
file(CHMOD "${_home}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
    COMMAND "${GPG}" --batch --no-options --homedir "${_home}" --with-colons --show-keys "${INPUT}"
    OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gpg cannot read ${INPUT}: ${_errors}")
endif()
string(REGEX MATCHALL "\npub:[^\n]*\nfpr:::::::::[0-9A-F]+:" _primaries "\n${_listing}")
list(LENGTH _primaries _count)
if(NOT _count EQUAL 1 OR NOT _primaries MATCHES "fpr:::::::::${FINGERPRINT}:")
    message(FATAL_ERROR "${INPUT} is not yt-dlp's release key ${FINGERPRINT}:\n${_listing}")
endif()
execute_process(
    COMMAND "${GPG}" --batch --no-options --homedir "${_home}" --yes --dearmor --output "${OUTPUT}" "${INPUT}"
    ERROR_VARIABLE _errors RESULT_VARIABLE _status)
file(REMOVE_RECURSE "${_home}")
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gpg --dearmor failed: ${_errors}")
endif()
