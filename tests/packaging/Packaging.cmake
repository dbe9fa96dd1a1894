# Tests of what is shipped: the icon files and the Linux package in the Linux build; in the Windows
# build the NSIS installer and the MSI under Wine (in prefixes of the tests' own) and the signing
# of the release.

set(qv_packaging_dir "${PROJECT_SOURCE_DIR}/tests/packaging")

# qv_packaging_test(<name> <file.py> [TIMEOUT s] [RESOURCE_LOCK lock] [ENVIRONMENT var=value...])
function(qv_packaging_test name file)
  cmake_parse_arguments(arg "" "TIMEOUT;RESOURCE_LOCK" "ENVIRONMENT" ${ARGN})
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 -m unittest -v ${file}
           WORKING_DIRECTORY "${qv_packaging_dir}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BUILD_DIR=${PROJECT_BINARY_DIR};${arg_ENVIRONMENT}"
    TIMEOUT ${arg_TIMEOUT}
    LABELS packaging)
  if(arg_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
endfunction()

if(WIN32)
  # Plays a running client for the installer's refusal check.
  add_executable(qv_running_client WIN32 "${qv_packaging_dir}/running_client_win.c")
  target_link_options(qv_running_client PRIVATE -municode)
  qv_packaging_test(packaging.windows_installer test_windows_installer.py TIMEOUT 900
    ENVIRONMENT "QV_INSTALLER=${QV_WINDOWS_INSTALLER}" "QV_PROGRAM=${QV_PACKAGED_PROGRAM}"
                "QV_BUILT_PROGRAM=$<TARGET_FILE:quorvale-desktop>"
                "QV_MUTEX_HOLDER=$<TARGET_FILE:qv_running_client>"
                "QV_WEBVIEW2_LOADER=${QV_WEBVIEW2_LOADER}")
  # The MSI's installed program is started against the fake engine, on a desktop of its own.
  qv_packaging_test(packaging.windows_msi test_windows_msi.py TIMEOUT 900
    ENVIRONMENT "QV_MSI=${QV_WINDOWS_MSI}" "QV_MSI_STAGING=${QV_MSI_STAGING}"
                "QV_PROGRAM=${QV_PACKAGED_PROGRAM}" "QV_WEBVIEW2_LOADER=${QV_WEBVIEW2_LOADER}"
                "QV_FAKE_ENGINE_LOADER=$<TARGET_FILE:fake_webview2_loader>"
                "QV_START_URL=https://${QV_SERVICE_HOST}/desktop-login")
  # Builds the release once more in a tree of its own, signed with a certificate it makes.
  qv_packaging_test(packaging.windows_signing test_windows_signing.py TIMEOUT 1800
    ENVIRONMENT "QV_INSTALLER=${QV_WINDOWS_INSTALLER}" "QV_MSI=${QV_WINDOWS_MSI}"
                "QV_PROGRAM=${QV_PACKAGED_PROGRAM}" "QV_WEBVIEW2_LOADER=${QV_WEBVIEW2_LOADER}")
  return()
endif()

qv_packaging_test(packaging.icons test_icons.py TIMEOUT 300)
# Starts the installed program against the stand-in, hence its lock.
qv_packaging_test(packaging.deb test_deb.py TIMEOUT 900 RESOURCE_LOCK standin
  ENVIRONMENT ${QV_INTEGRATION_ENV} "QV_STANDIN=${QV_STANDIN}")

