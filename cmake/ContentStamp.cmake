# cmake -DVARIABLE=ZUNK_APP -DINPUT=file -DSTAMP=file.sha256 -P ContentStamp.cmake
#
# Writes the SHA-256 of INPUT to STAMP only when it differs from what STAMP
# holds, so STAMP changes exactly when INPUT's content does: steps that
# depend on it rerun for a new application even when it is older than the
# last one (cp -p, a restored artifact, a link switched to an older file).

include("${CMAKE_CURRENT_LIST_DIR}/CheckInputs.cmake")

zunk_require_file(${VARIABLE} "${INPUT}")
file(SHA256 "${INPUT}" hash)
set(old "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" old)
endif()
if(NOT old STREQUAL hash)
  file(WRITE "${STAMP}" "${hash}")
endif()
