# The Linux backend: GTK 3 + WebKitGTK 4.1.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 dbusmenu-glib-0.4)
# The tray asks the X server itself whether an XEmbed system tray is there.
find_package(X11 REQUIRED)

# The module is a shared object: every library in it is position independent.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set_target_properties(qv_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The instance lock and the hand-over of a later launch: the C library and the core only, so the
# launcher can link it without the desktop libraries.
add_library(qv_instance_lock STATIC
  src/platform/instance_lock_linux.cpp
  src/platform/runtime_dir_linux.cpp)
target_link_libraries(qv_instance_lock PUBLIC qv_core)

add_library(qv_platform STATIC
  src/platform/downloads_linux.cpp
  src/platform/icon_gtk.cpp
  src/platform/launch_at_login_linux.cpp
  src/platform/notifier_linux.cpp
  src/platform/opener_linux.cpp
  src/platform/process_linux.cpp
  src/platform/single_instance_linux.cpp
  src/platform/thread_posix.cpp)
target_link_libraries(qv_platform PUBLIC qv_instance_lock PkgConfig::GTK)

add_library(qv_shell STATIC
  ${qv_shell_portable_sources}
  src/shell/gtk/bridge_gtk.cpp
  src/shell/gtk/downloads_gtk.cpp
  src/shell/gtk/drop_gtk.cpp
  src/shell/gtk/find_gtk.cpp
  src/shell/gtk/keys_gtk.cpp
  src/shell/gtk/links_gtk.cpp
  src/shell/gtk/local_content_gtk.cpp
  src/shell/gtk/permission_prompt_gtk.cpp
  src/shell/gtk/popup_gtk.cpp
  src/shell/gtk/present_gtk.cpp
  src/shell/gtk/recovery_gtk.cpp
  src/shell/gtk/proxy_sign_in_gtk.cpp
  src/shell/gtk/script_dialogs_gtk.cpp
  src/shell/gtk/shell_gtk.cpp
  src/shell/gtk/sound_gtk.cpp
  src/shell/gtk/tray_gtk.cpp
  src/shell/gtk/tray_host_gtk.cpp
  src/shell/gtk/webview_gtk.cpp
  src/shell/gtk/window_gtk.cpp)
target_link_libraries(qv_shell PUBLIC qv_platform X11::X11)
qv_embed(qv_shell kBridgeForwarderScript "${PROJECT_SOURCE_DIR}/web/bridge_forwarder.js")
qv_embed(qv_shell kBridgeInvokeScript "${PROJECT_SOURCE_DIR}/web/bridge_invoke.js")
qv_embed(qv_shell kLinkClickScript "${PROJECT_SOURCE_DIR}/web/link_click.js")
qv_embed(qv_shell kTrayAttentionIconPng "${PROJECT_SOURCE_DIR}/icons/tray-attention-48.png")

# The program: a launcher that hands a later launch over at once, and the module it loads for the
# first (src/app/launcher_linux.cpp). Installed, the module lives in the program's library folder.
set(qv_module_name "quorvale-desktop-program.so")
# Debian's place for a program's private objects: lib/<multiarch>/<program>.
set(qv_module_install_dir "lib/${CMAKE_LIBRARY_ARCHITECTURE}/quorvale-desktop")
add_library(quorvale-desktop-program MODULE src/app/program_module.cpp src/app/platform_startup.cpp)
set_target_properties(quorvale-desktop-program PROPERTIES PREFIX "" SUFFIX ""
  OUTPUT_NAME "${qv_module_name}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
  CXX_VISIBILITY_PRESET hidden)
target_link_libraries(quorvale-desktop-program PRIVATE qv_app)
# Only the entry is exported; the static libraries' symbols stay inside.
target_link_options(quorvale-desktop-program PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)

add_executable(quorvale-desktop src/app/launcher_linux.cpp)
target_link_libraries(quorvale-desktop PRIVATE qv_instance_lock)
file(RELATIVE_PATH qv_module_from_bin "/usr/${CMAKE_INSTALL_BINDIR}" "/usr/${qv_module_install_dir}")
target_compile_definitions(quorvale-desktop PRIVATE QV_APP_ID="${QV_APP_ID}"
  QV_MODULE_NAME="${qv_module_name}" QV_MODULE_INSTALL_DIR="${qv_module_from_bin}")
add_dependencies(quorvale-desktop quorvale-desktop-program)
