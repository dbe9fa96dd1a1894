# Authenticode signing of what the Windows build ships (the program, the NSIS installer and the
# uninstaller it carries, the MSI and its actions DLL), on Linux with Debian's osslsigncode.
#
# The certificate is a build setting; its password is read from the environment by the signing
# step alone (packaging/windows/authenticode-sign.sh), at build time, so it is never in the
# CMake cache, a generated file or the build's output. WebView2Loader.dll is Microsoft's, signed
# by Microsoft, and is shipped as it comes.
#
# Sets QV_SIGN_SETTINGS, a file whose content changes whenever the signing does (every signed
# output depends on it), and defines qv_sign_commands().

set(QV_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file (certificate and key) that signs the Windows release; its password is taken from the environment variable QV_SIGN_PASSWORD only")
set(QV_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signatures (none by default: the build needs no network)")

if(DEFINED CACHE{QV_SIGN_PASSWORD})
  unset(QV_SIGN_PASSWORD CACHE)
  message(FATAL_ERROR "QV_SIGN_PASSWORD is not a build setting and has been removed from the "
                      "cache again: set it in the environment of the build instead "
                      "(QV_SIGN_PASSWORD=... cmake --build ...)")
endif()

find_program(QV_SH sh PATHS /bin /usr/bin NO_DEFAULT_PATH REQUIRED)
set(QV_SIGN_SETTINGS "${CMAKE_BINARY_DIR}/packaging/authenticode.txt")
set(qv_sign_script "${PROJECT_SOURCE_DIR}/packaging/windows/authenticode-sign.sh")
if(QV_SIGN_PKCS12)
  get_filename_component(qv_sign_pkcs12 "${QV_SIGN_PKCS12}" ABSOLUTE)
  if(NOT EXISTS "${qv_sign_pkcs12}")
    message(FATAL_ERROR "QV_SIGN_PKCS12: no such file: ${QV_SIGN_PKCS12}")
  endif()
  find_program(QV_OSSLSIGNCODE osslsigncode)
  if(NOT QV_OSSLSIGNCODE)
    message(FATAL_ERROR "QV_SIGN_PKCS12 is set: signing needs osslsigncode (apt-get install osslsigncode)")
  endif()
  # One value a line, as the signing script reads them; the signature's description and address
  # are what Windows shows as the signed program's name and "more information".
  file(CONFIGURE OUTPUT "${QV_SIGN_SETTINGS}" CONTENT "${QV_OSSLSIGNCODE}
${qv_sign_pkcs12}
${QV_SIGN_TIMESTAMP_URL}
${QV_PRODUCT_NAME}
https://${QV_SERVICE_HOST}/
")
  set(QV_SIGNING ON)
  if(QV_SIGN_TIMESTAMP_URL)
    message(STATUS "Authenticode: signing with ${qv_sign_pkcs12}, time-stamped by ${QV_SIGN_TIMESTAMP_URL}")
  else()
    message(STATUS "Authenticode: signing with ${qv_sign_pkcs12}, without a time stamp")
  endif()
else()
  file(CONFIGURE OUTPUT "${QV_SIGN_SETTINGS}" CONTENT "unsigned\n")
  set(QV_SIGNING OFF)
  message(STATUS "Authenticode: unsigned build (set QV_SIGN_PKCS12 to sign the program, its "
                 "installers and the MSI)")
endif()

# qv_sign_commands(<var> <file>): in <var>, the custom-command arguments (COMMAND ...) that sign
# <file> in place; nothing in an unsigned build.
function(qv_sign_commands var file)
  if(QV_SIGNING)
    set(${var} COMMAND "${QV_SH}" "${qv_sign_script}" "${QV_SIGN_SETTINGS}" "${file}" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

# For makensis, which signs the uninstaller before packing it and then the installer it wrote.
if(QV_SIGNING)
  set(QV_NSIS_SIGN_COMMAND "\"${QV_SH}\" \"${qv_sign_script}\" \"${QV_SIGN_SETTINGS}\"")
else()
  set(QV_NSIS_SIGN_COMMAND "")
endif()
