# Tests of what is shipped: the icon files and the Linux package in the Linux build, the installer
# under Wine (in a prefix of the test's own) in the Windows build.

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
  return()
endif()

qv_packaging_test(packaging.icons test_icons.py TIMEOUT 300)
# Starts the installed program against the stand-in, hence its lock.
qv_packaging_test(packaging.deb test_deb.py TIMEOUT 900 RESOURCE_LOCK standin
  ENVIRONMENT ${QV_INTEGRATION_ENV} "QV_STANDIN=${QV_STANDIN}")

