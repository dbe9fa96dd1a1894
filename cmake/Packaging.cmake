# How the program is installed and packaged: the Linux install tree with its .deb (CPack), and the
# Windows installer (NSIS, built on Linux by makensis) and Windows Installer package (wixl).

string(JSON QV_PRODUCT_NAME GET "${qv_app_json}" productName)
string(JSON QV_PACKAGE_DESCRIPTION GET "${qv_app_json}" package description)
string(JSON QV_PACKAGE_NAME GET "${qv_app_json}" package packageName)
set(QV_VENDOR "pinecourt")
# A release names a maintainer with an e-mail address (Debian's form "Name <address>").
set(QV_PACKAGE_MAINTAINER "${QV_VENDOR}" CACHE STRING "Maintainer field of the Linux package")

# qv_add_windows_packages(<program.exe>): the Windows release of <program.exe> (a path, generator
# expressions allowed), built on this machine: the NSIS installer (makensis) and the Windows
# Installer package (wixl, msitools), both with the same program and WebView2Loader.dll, signed
# when the build has a certificate (cmake/Signing.cmake). Targets `installer` and `msi`; sets
# QV_WINDOWS_INSTALLER and QV_WINDOWS_MSI (the packages), QV_PACKAGED_PROGRAM (the copy of the
# program both ship) and QV_MSI_STAGING (the folder the MSI is built from).
function(qv_add_windows_packages program)
  find_program(QV_MAKENSIS makensis REQUIRED)
  find_program(QV_MINGW_STRIP x86_64-w64-mingw32-strip REQUIRED)
  find_program(QV_WIXL wixl REQUIRED)
  find_program(QV_MSIBUILD msibuild REQUIRED)
  find_program(QV_MSIINFO msiinfo REQUIRED)
  set(dir "${CMAKE_BINARY_DIR}/packaging")
  set(installer "${CMAKE_BINARY_DIR}/packages/${QV_PACKAGE_NAME}_${PROJECT_VERSION}_x64-setup.exe")
  set(msi "${CMAKE_BINARY_DIR}/packages/${QV_PACKAGE_NAME}_${PROJECT_VERSION}_x64.msi")
  set(sign_deps "${QV_SIGN_SETTINGS}" "${PROJECT_SOURCE_DIR}/packaging/windows/authenticode-sign.sh")

  # Users get the program without its debugging information (the resources stay), signed after
  # stripping, which would break a signature.
  set(packaged "${dir}/program/quorvale-desktop.exe")
  qv_sign_commands(sign_program "${packaged}")
  add_custom_command(
    OUTPUT "${packaged}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}/program"
    COMMAND "${QV_MINGW_STRIP}" -o "${packaged}" "${program}"
    ${sign_program}
    DEPENDS "${program}" ${sign_deps}
    VERBATIM)

  # The definitions go through a file, not makensis's command line, so the product name reaches
  # the script as UTF-8 whatever the build's locale.
  set(defs "${dir}/installer-defs.nsh")
  set(nsis_sign "")
  if(QV_NSIS_SIGN_COMMAND)
    set(nsis_sign "!define QV_SIGN_COMMAND '${QV_NSIS_SIGN_COMMAND}'\n")
  endif()
  file(GENERATE OUTPUT "${defs}" CONTENT "!define QV_PRODUCT \"${QV_PRODUCT_NAME}\"
!define QV_APP_ID \"${QV_APP_ID}\"
!define QV_VERSION \"${PROJECT_VERSION}\"
!define QV_VENDOR \"${QV_VENDOR}\"
!define QV_EXE \"${packaged}\"
!define QV_LOADER \"${QV_WEBVIEW2_LOADER}\"
!define QV_ICON \"${PROJECT_SOURCE_DIR}/icons/icon.ico\"
!define QV_OUTFILE \"${installer}\"
${nsis_sign}")
  set(script "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi")
  add_custom_command(
    OUTPUT "${installer}"
    COMMAND "${QV_MAKENSIS}" -INPUTCHARSET UTF8 -V2 "-DQV_DEFS=${defs}" "${script}"
    DEPENDS "${script}" "${defs}" "${packaged}" "${QV_WEBVIEW2_LOADER}"
            "${PROJECT_SOURCE_DIR}/icons/icon.ico" ${sign_deps}
    COMMENT "Building the Windows installer ${installer}"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS "${installer}")

  # The MSI's own actions: a DLL that needs nothing beside it (no runtime DLLs of mingw's).
  add_library(qv_msi_actions SHARED "${PROJECT_SOURCE_DIR}/packaging/windows/msi_actions.cpp")
  set_target_properties(qv_msi_actions PROPERTIES OUTPUT_NAME msi-actions PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY "${dir}/msi-actions")
  target_compile_definitions(qv_msi_actions PRIVATE "QV_PRODUCT_NAME=\"${QV_PRODUCT_NAME}\"")
  # -l: the library, not the target `msi`.
  target_link_libraries(qv_msi_actions PRIVATE qv_platform -lmsi)
  target_link_options(qv_msi_actions PRIVATE -static -s)

  # wixl takes the files a descriptor names from the descriptor's own folder: all of them are
  # copied into one.
  set(staging "${dir}/msi")
  set(staged_actions "${staging}/msi-actions.dll")
  qv_sign_commands(sign_actions "${staged_actions}")
  file(GENERATE OUTPUT "${staging}/defines.wxi" CONTENT "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Include>
  <?define QV_PACKAGE=\"${QV_PACKAGE_NAME}\"?>
  <?define QV_VENDOR=\"${QV_VENDOR}\"?>
  <?define QV_URL=\"https://${QV_SERVICE_HOST}/\"?>
</Include>
")
  set(build_msi "${PROJECT_SOURCE_DIR}/packaging/windows/build-msi.sh")
  qv_sign_commands(sign_msi "${msi}")
  add_custom_command(
    OUTPUT "${msi}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${staging}" "${CMAKE_BINARY_DIR}/packages"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/packaging/windows/product.wxs"
            "${packaged}" "${QV_WEBVIEW2_LOADER}" "${staging}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/icons/icon.ico" "${staging}/product.ico"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:qv_msi_actions>" "${staged_actions}"
    ${sign_actions}
    COMMAND "${CMAKE_COMMAND}" -E env "WIXL=${QV_WIXL}" "MSIBUILD=${QV_MSIBUILD}"
            "MSIINFO=${QV_MSIINFO}"
            "${QV_SH}" "${build_msi}" "${staging}" "${PROJECT_VERSION}" "${QV_PRODUCT_NAME}" "${msi}"
    ${sign_msi}
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/windows/product.wxs" "${build_msi}"
            "${staging}/defines.wxi" "${packaged}" "${QV_WEBVIEW2_LOADER}"
            "${PROJECT_SOURCE_DIR}/icons/icon.ico" qv_msi_actions ${sign_deps}
    COMMENT "Building the Windows Installer package ${msi}"
    VERBATIM)
  add_custom_target(msi ALL DEPENDS "${msi}")

  set(QV_WINDOWS_INSTALLER "${installer}" PARENT_SCOPE)
  set(QV_WINDOWS_MSI "${msi}" PARENT_SCOPE)
  set(QV_PACKAGED_PROGRAM "${packaged}" PARENT_SCOPE)
  set(QV_MSI_STAGING "${staging}" PARENT_SCOPE)
endfunction()

if(WIN32)
  include(cmake/Signing.cmake)
  qv_add_windows_packages("$<TARGET_FILE:quorvale-desktop>")
  add_dependencies(installer quorvale-desktop)
  add_dependencies(msi quorvale-desktop)
  return()
endif()

set(qv_linux "${PROJECT_SOURCE_DIR}/packaging/linux")
set(qv_hicolor "${CMAKE_INSTALL_DATADIR}/icons/hicolor")

install(TARGETS quorvale-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A shared object is read, not run: no executable bit (Debian's rule for libraries).
install(TARGETS quorvale-desktop-program LIBRARY DESTINATION "${qv_module_install_dir}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${qv_linux}/${QV_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

configure_file("${qv_linux}/${QV_APP_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${QV_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The theme gets every size that was rendered from the drawing, and the drawing itself.
foreach(n 16 24 32 48 64 256)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/win/icon-${n}.png"
          DESTINATION "${qv_hicolor}/${n}x${n}/apps" RENAME "${QV_APP_ID}.png")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/icons/128x128.png"
        DESTINATION "${qv_hicolor}/128x128/apps" RENAME "${QV_APP_ID}.png")
install(FILES "${PROJECT_SOURCE_DIR}/icons/icon.svg"
        DESTINATION "${qv_hicolor}/scalable/apps" RENAME "${QV_APP_ID}.svg")
install(FILES "${qv_linux}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Debian keeps manual pages and changelogs gzipped; -n leaves out the time stamp so the package
# is the same from build to build.
function(qv_gzip input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  execute_process(COMMAND gzip -n -9 -c "${input}" OUTPUT_FILE "${output}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
endfunction()
qv_gzip("${qv_linux}/quorvale-desktop.1" "${CMAKE_BINARY_DIR}/packaging/quorvale-desktop.1.gz")
configure_file("${qv_linux}/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
qv_gzip("${CMAKE_BINARY_DIR}/packaging/changelog" "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/packaging/quorvale-desktop.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${qv_linux}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
        RENAME "${QV_PACKAGE_NAME}")

# The .deb. Its dependencies come from dpkg-shlibdeps reading the executable, so they match the
# libraries the build really linked.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${QV_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${QV_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QV_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QV_SERVICE_HOST}/")
# The summary is the first line of the package's description; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "在自己的窗口中打开${QV_PRODUCT_NAME}服务的登录页（微信扫码），常驻系统托盘，\n并在用户登录时自动启动。")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library, so no computed dependency finds it: without a CJK font the window title, the tray
# menu and the service's pages show empty boxes on a system set up without Chinese.
# libproxy's JavaScript plugin: without it a proxy set up by a PAC file (an office's automatic
# proxy configuration) is fetched and then ignored, and every load goes direct.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei, libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
# Only the program's own install rules go into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
