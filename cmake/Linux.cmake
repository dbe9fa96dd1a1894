# The Linux backend: GTK 3 + WebKitGTK 4.1.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
# The tray asks the X server itself whether an XEmbed system tray is there.
find_package(X11 REQUIRED)

add_library(qv_platform STATIC
  src/platform/downloads_linux.cpp
  src/platform/icon_gtk.cpp
  src/platform/launch_at_login_linux.cpp
  src/platform/notifier_linux.cpp
  src/platform/opener_linux.cpp
  src/platform/process_linux.cpp
  src/platform/runtime_dir_linux.cpp
  src/platform/single_instance_linux.cpp
  src/platform/thread_posix.cpp)
target_link_libraries(qv_platform PUBLIC qv_core PkgConfig::GTK)

add_library(qv_shell STATIC
  ${qv_shell_portable_sources}
  src/shell/gtk/bridge_gtk.cpp
  src/shell/gtk/downloads_gtk.cpp
  src/shell/gtk/drop_gtk.cpp
  src/shell/gtk/find_gtk.cpp
  src/shell/gtk/links_gtk.cpp
  src/shell/gtk/local_content_gtk.cpp
  src/shell/gtk/permission_prompt_gtk.cpp
  src/shell/gtk/popup_gtk.cpp
  src/shell/gtk/present_gtk.cpp
  src/shell/gtk/recovery_gtk.cpp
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

add_executable(quorvale-desktop src/app/main.cpp src/app/platform_startup.cpp)
target_link_libraries(quorvale-desktop PRIVATE qv_app)
