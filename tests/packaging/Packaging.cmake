# Tests of what is shipped: the icon files, the Linux package, and the Windows installer under Wine
# (each Wine test makes a prefix of its own, so they need no lock between them).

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
  add_executable(qv_mutex_holder WIN32 "${qv_packaging_dir}/standin_win.c")
  target_compile_options(qv_mutex_holder PRIVATE -municode)
  target_link_options(qv_mutex_holder PRIVATE -municode)
  qv_packaging_test(packaging.windows_installer test_windows_installer.py TIMEOUT 900
    ENVIRONMENT "QV_INSTALLER=${QV_WINDOWS_INSTALLER}" "QV_PROGRAM=$<TARGET_FILE:quorvale-desktop>"
                "QV_MUTEX_HOLDER=$<TARGET_FILE:qv_mutex_holder>")
  return()
endif()

qv_packaging_test(packaging.icons test_icons.py TIMEOUT 300)
# Starts the installed program against the stand-in, hence its lock.
qv_packaging_test(packaging.deb test_deb.py TIMEOUT 900 RESOURCE_LOCK standin
  ENVIRONMENT ${QV_INTEGRATION_ENV} "QV_STANDIN=${QV_STANDIN}")

# The installer around a small stand-in program, so that a Linux build checks the installer too.
find_program(QV_MINGW_CC x86_64-w64-mingw32-gcc)
find_program(QV_MAKENSIS makensis)
if(QV_MINGW_CC AND QV_MAKENSIS AND EXISTS /usr/lib/wine/wine64)
  set(standin_exe "${CMAKE_BINARY_DIR}/packaging/standin/quorvale-desktop.exe")
  add_custom_command(
    OUTPUT "${standin_exe}"
    COMMAND "${QV_MINGW_CC}" -municode -mwindows -O2 -static -o "${standin_exe}"
            "${qv_packaging_dir}/standin_win.c"
    DEPENDS "${qv_packaging_dir}/standin_win.c"
    COMMENT "Building the stand-in Windows program"
    VERBATIM)
  set(standin_installer "${CMAKE_BINARY_DIR}/packaging/standin/quorvale-desktop_standin-setup.exe")
  qv_add_windows_installer(installer_standin "${standin_exe}" "${standin_installer}")
  qv_packaging_test(packaging.windows_installer_standin test_windows_installer.py TIMEOUT 900
    ENVIRONMENT "QV_INSTALLER=${standin_installer}" "QV_PROGRAM=${standin_exe}"
                "QV_MUTEX_HOLDER=${standin_exe}")
else()
  message(STATUS "No mingw-w64, makensis or Wine: the Windows installer is not tested in this build")
endif()
