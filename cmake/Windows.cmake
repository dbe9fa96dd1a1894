# The Windows backend: the Win32 shell, the registry, the hand-over window and the executable's
# resources. Cross-built with mingw-w64 (cmake/mingw-w64.cmake) and tested under Wine.
enable_language(RC)

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

add_library(qv_platform STATIC
  src/platform/downloads_win.cpp
  src/platform/dpi_win.cpp
  src/platform/file_system_win.cpp
  src/platform/icon_win.cpp
  src/platform/launch_at_login_win.cpp
  src/platform/notifier_win.cpp
  src/platform/opener_win.cpp
  src/platform/process_win.cpp
  src/platform/registry_win.cpp
  src/platform/single_instance_win.cpp
  src/platform/thread_win.cpp)
target_link_libraries(qv_platform PUBLIC qv_core user32 gdi32 advapi32 shell32 ole32 comctl32)

include(cmake/WebView2.cmake)

# Whatever compiles against the WebView2 SDK (the view; the tests' fake engine) links this and
# includes "shell/win/webview2.h". The SDK names mingw-w64's <eventtoken.h> as "EventToken.h":
# a one-line forwarder by that name sits in the build tree, so the SDK stays as it was restored.
set(qv_wv2_compat "${CMAKE_BINARY_DIR}/webview2-compat")
file(CONFIGURE OUTPUT "${qv_wv2_compat}/EventToken.h" CONTENT "#include <eventtoken.h>\n")
add_library(qv_webview2 INTERFACE)
target_include_directories(qv_webview2 SYSTEM INTERFACE "${QV_WEBVIEW2_INCLUDE_DIR}"
                                                          "${qv_wv2_compat}")
target_include_directories(qv_webview2 INTERFACE "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(qv_webview2 INTERFACE ole32 uuid)

add_library(qv_shell STATIC
  ${qv_shell_portable_sources}
  src/shell/win/downloads_win.cpp
  src/shell/win/engine_win.cpp
  src/shell/win/environment_options_win.cpp
  src/shell/win/navigation_guard_win.cpp
  src/shell/win/own_input_win.cpp
  src/shell/win/permission_prompt_win.cpp
  src/shell/win/popup_win.cpp
  src/shell/win/keys_win.cpp
  src/shell/win/recovery_win.cpp
  src/shell/win/script_dialogs_win.cpp
  src/shell/win/shell_win.cpp
  src/shell/win/sound_win.cpp
  src/shell/win/tray_win.cpp
  src/shell/win/webview_win.cpp)
target_link_libraries(qv_shell PUBLIC qv_platform PRIVATE qv_webview2 shlwapi iphlpapi)
# JSON through Debian's header-only nlohmann-json3-dev: only its own folder joins the cross
# compiler's include path, never the rest of /usr/include.
set(qv_json_include "${CMAKE_BINARY_DIR}/json-include")
if(NOT EXISTS "${qv_json_include}/nlohmann/json.hpp")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "the Windows build needs nlohmann-json3-dev")
  endif()
  file(MAKE_DIRECTORY "${qv_json_include}")
  file(CREATE_LINK /usr/include/nlohmann "${qv_json_include}/nlohmann" SYMBOLIC)
endif()
target_include_directories(qv_shell SYSTEM PRIVATE "${qv_json_include}")
qv_embed(qv_shell kBridgeWebView2Script "${PROJECT_SOURCE_DIR}/web/bridge_webview2.js")
qv_embed(qv_shell kBridgeInvokeScript "${PROJECT_SOURCE_DIR}/web/bridge_invoke.js")
qv_embed(qv_shell kLinkClickScript "${PROJECT_SOURCE_DIR}/web/link_click.js")
# The runtime version the environment asks for at least: the pinned SDK's own.
file(STRINGS "${QV_WEBVIEW2_INCLUDE_DIR}/WebView2EnvironmentOptions.h" qv_wv2_target
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" qv_wv2_target "${qv_wv2_target}")
if(NOT qv_wv2_target)
  message(FATAL_ERROR "the WebView2 SDK names no target runtime version")
endif()
set_property(SOURCE src/shell/win/environment_options_win.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "QV_WEBVIEW2_TARGET_VERSION=L\"${qv_wv2_target}\"")

# Resources: icon group 32512 from the six images in icons/win (icotool -r keeps each as its
# 32-bit PNG), the version record and the manifest.
file(READ "${PROJECT_SOURCE_DIR}/config/app.json" qv_win_json)
string(JSON QV_PRODUCT_NAME_RC GET "${qv_win_json}" productName)
string(JSON QV_VERSION GET "${qv_win_json}" version)
string(REPLACE "." "," QV_VERSION_COMMAS "${QV_VERSION}.0")
set(QV_COMPANY "pinecourt")
find_program(QV_ICOTOOL icotool REQUIRED)
set(qv_icon_pngs "")
set(qv_icon_args "")
foreach(size 16 24 32 48 64 256)
  set(png "${PROJECT_SOURCE_DIR}/icons/win/icon-${size}.png")
  list(APPEND qv_icon_pngs "${png}")
  list(APPEND qv_icon_args -r "${png}")
endforeach()
set(QV_ICON_FILE "${gen}/app-icon.ico")
add_custom_command(
  OUTPUT "${QV_ICON_FILE}"
  COMMAND "${QV_ICOTOOL}" -c -o "${QV_ICON_FILE}" ${qv_icon_args}
  DEPENDS ${qv_icon_pngs}
  COMMENT "Building the executable's icon group"
  VERBATIM)
set(QV_MANIFEST_FILE "${PROJECT_SOURCE_DIR}/src/app/win/app.manifest")
configure_file(src/app/win/resources.rc.in "${gen}/resources.rc" @ONLY)
set_source_files_properties("${gen}/resources.rc" PROPERTIES
  OBJECT_DEPENDS "${QV_ICON_FILE};${QV_MANIFEST_FILE}")
add_library(qv_resources OBJECT "${gen}/resources.rc")

# The program: a GUI-subsystem executable without a console, entry wWinMain.
add_executable(quorvale-desktop WIN32
  src/app/main_win.cpp
  src/app/platform_startup.cpp
  $<TARGET_OBJECTS:qv_resources>)
target_link_libraries(quorvale-desktop PRIVATE qv_app)
# The main thread reserves 1 MiB of stack (mingw's default is 2); the context is built on a
# thread of its own with 8 MiB.
target_link_options(quorvale-desktop PRIVATE -municode -Wl,--stack,1048576)
# The engine's loader ships beside the program, the one place the program loads it from.
add_custom_command(TARGET quorvale-desktop POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${QV_WEBVIEW2_LOADER}"
          "$<TARGET_FILE_DIR:quorvale-desktop>/WebView2Loader.dll"
  VERBATIM)
