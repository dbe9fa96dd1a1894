# Tests of the Windows program, run under Wine through the build's emulator (tools/wine-run).
# Tests that use the desktop (windows, foreground, tray, the program's fixed object names, the
# machine-wide Run key) share one lock; the Wine prefix is shared by every test of this build.
set(qv_wine_lock RESOURCE_LOCK wine_desktop)

# The test variant of the program and a broken first instance for the hand-over tests.
add_executable(quorvale-desktop-test WIN32
  windows/program_test_main.cpp
  ../src/app/platform_startup.cpp
  $<TARGET_OBJECTS:qv_resources>)
target_link_libraries(quorvale-desktop-test PRIVATE qv_app)
target_include_directories(quorvale-desktop-test SYSTEM PRIVATE "${qv_json_include}")
target_link_options(quorvale-desktop-test PRIVATE -municode -Wl,--stack,1048576)

add_executable(handover_peer windows/handover_peer.cpp)
target_link_options(handover_peer PRIVATE -municode)

add_executable(program_win_tests windows/program_win_test.cpp)
target_include_directories(program_win_tests PRIVATE windows)
target_link_libraries(program_win_tests PRIVATE qv_shell GTest::gtest_main)
add_dependencies(program_win_tests quorvale-desktop quorvale-desktop-test handover_peer)
target_compile_definitions(program_win_tests PRIVATE
  QV_PROGRAM="$<TARGET_FILE:quorvale-desktop>"
  QV_TEST_PROGRAM="$<TARGET_FILE:quorvale-desktop-test>"
  QV_HANDOVER_PEER="$<TARGET_FILE:handover_peer>")
gtest_discover_tests(program_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ${qv_wine_lock} TIMEOUT 300)

add_executable(registry_win_tests windows/registry_win_test.cpp)
target_link_libraries(registry_win_tests PRIVATE qv_platform GTest::gtest_main)
gtest_discover_tests(registry_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ${qv_wine_lock} TIMEOUT 120)

# The reference images the icon tests compare with: each PNG of the icon group as raw RGBA.
find_program(QV_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(qv_icon_reference_dir "${CMAKE_CURRENT_BINARY_DIR}/icon-reference")
set(qv_icon_references "")
foreach(size 16 32 48 256)
  set(out "${qv_icon_reference_dir}/icon-${size}.rgba")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${qv_icon_reference_dir}"
    COMMAND "${QV_CONVERT}" "${PROJECT_SOURCE_DIR}/icons/win/icon-${size}.png" -depth 8 "RGBA:${out}"
    DEPENDS "${PROJECT_SOURCE_DIR}/icons/win/icon-${size}.png" VERBATIM)
  list(APPEND qv_icon_references "${out}")
endforeach()
add_custom_target(qv_icon_references DEPENDS ${qv_icon_references})

add_executable(shell_win_tests windows/shell_win_test.cpp unit/fake_shell.cpp
  $<TARGET_OBJECTS:qv_resources>)
target_include_directories(shell_win_tests PRIVATE windows unit)
target_link_libraries(shell_win_tests PRIVATE qv_app GTest::gtest_main)
target_compile_definitions(shell_win_tests PRIVATE
  QV_ICON_REFERENCE_DIR="${qv_icon_reference_dir}")
add_dependencies(shell_win_tests qv_icon_references)
gtest_discover_tests(shell_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ${qv_wine_lock} TIMEOUT 120)

add_executable(resources_win_tests windows/resources_win_test.cpp)
target_include_directories(resources_win_tests PRIVATE windows)
target_link_libraries(resources_win_tests PRIVATE qv_core GTest::gtest_main version)
target_compile_definitions(resources_win_tests PRIVATE QV_PROGRAM="$<TARGET_FILE:quorvale-desktop>")
add_dependencies(resources_win_tests quorvale-desktop)
gtest_discover_tests(resources_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60)

# A fake WebView2 engine: a WebView2Loader.dll of the tests' own (fake_webview2/), beside copies
# of the program in a folder of its own, where the program loads it as it would the real loader.
# Its base classes are generated from the pinned SDK's header at build time.
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(qv_fake_wv2_gen "${CMAKE_CURRENT_BINARY_DIR}/fake_webview2")
set(qv_fake_engine_dir "${CMAKE_CURRENT_BINARY_DIR}/fake-engine")
add_custom_command(
  OUTPUT "${qv_fake_wv2_gen}/wv2_fake_stubs.h"
  COMMAND "${QV_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_webview2/generate_stubs.py"
          "${QV_WEBVIEW2_INCLUDE_DIR}/WebView2.h" "${qv_fake_wv2_gen}/wv2_fake_stubs.h"
          ICoreWebView2Environment5 ICoreWebView2Controller ICoreWebView2_24
          --settings ICoreWebView2Settings9
          ICoreWebView2ContentLoadingEventArgs ICoreWebView2NavigationStartingEventArgs3
          ICoreWebView2NavigationCompletedEventArgs ICoreWebView2WebMessageReceivedEventArgs
          ICoreWebView2NewWindowRequestedEventArgs3 ICoreWebView2WindowFeatures
          ICoreWebView2FrameInfo ICoreWebView2DownloadStartingEventArgs
          ICoreWebView2DownloadOperation ICoreWebView2LaunchingExternalUriSchemeEventArgs
          ICoreWebView2Deferral ICoreWebView2WebResourceRequestedEventArgs
          ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
          ICoreWebView2HttpRequestHeaders ICoreWebView2HttpResponseHeaders
          ICoreWebView2PermissionRequestedEventArgs3
          ICoreWebView2ProcessFailedEventArgs ICoreWebView2AcceleratorKeyPressedEventArgs
          ICoreWebView2NotificationReceivedEventArgs ICoreWebView2Notification
          ICoreWebView2BrowserProcessExitedEventArgs
          ICoreWebView2SourceChangedEventArgs ICoreWebView2ScriptDialogOpeningEventArgs
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_webview2/generate_stubs.py"
          "${QV_WEBVIEW2_INCLUDE_DIR}/WebView2.h"
  COMMENT "Generating the fake WebView2 engine's base classes from the SDK header"
  VERBATIM)
add_library(fake_webview2_loader SHARED
  windows/fake_webview2/fake_webview2.cpp
  windows/fake_webview2/fake_webview2.def
  "${qv_fake_wv2_gen}/wv2_fake_stubs.h")
set_target_properties(fake_webview2_loader PROPERTIES
  OUTPUT_NAME WebView2Loader PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${qv_fake_engine_dir}")
target_include_directories(fake_webview2_loader PRIVATE windows "${qv_fake_wv2_gen}")
target_include_directories(fake_webview2_loader SYSTEM PRIVATE "${qv_json_include}")
target_link_libraries(fake_webview2_loader PRIVATE qv_webview2 user32)
# Nothing of mingw's runtime as DLLs: the folder holds the program and this DLL only.
target_link_options(fake_webview2_loader PRIVATE -static)

# The program's variant that opens its local page itself (see local_page_main.cpp).
add_executable(quorvale-desktop-local WIN32
  windows/fake_webview2/local_page_main.cpp
  ../src/app/platform_startup.cpp
  $<TARGET_OBJECTS:qv_resources>)
target_link_libraries(quorvale-desktop-local PRIVATE qv_app)
target_link_options(quorvale-desktop-local PRIVATE -municode -Wl,--stack,1048576)
set_target_properties(quorvale-desktop-local PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${qv_fake_engine_dir}")

set(qv_fake_engine_programs "")
foreach(program quorvale-desktop)
  add_custom_command(
    OUTPUT "${qv_fake_engine_dir}/${program}.exe"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${program}>" "${qv_fake_engine_dir}/${program}.exe"
    DEPENDS ${program}
    VERBATIM)
  list(APPEND qv_fake_engine_programs "${qv_fake_engine_dir}/${program}.exe")
endforeach()
add_custom_target(fake_engine_folder ALL
  DEPENDS ${qv_fake_engine_programs} fake_webview2_loader quorvale-desktop-local)

# qv_fake_engine_test(<target> <source>...): tests of the program against the fake engine, whose
# folder they get as QV_FAKE_ENGINE_DIR; they use the desktop.
function(qv_fake_engine_test target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE windows)
  target_include_directories(${target} SYSTEM PRIVATE "${qv_json_include}")
  target_link_libraries(${target} PRIVATE qv_shell qv_webview2 GTest::gtest_main)
  add_dependencies(${target} fake_engine_folder)
  target_compile_definitions(${target} PRIVATE QV_FAKE_ENGINE_DIR="${qv_fake_engine_dir}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${qv_wine_lock} TIMEOUT 300)
endfunction()

qv_fake_engine_test(webview_win_tests windows/webview_win_test.cpp)

# The other test programs that create windows (the shell's tests, the test variant of the program)
# need an engine beside them too: the fake, copied into their folder.
add_custom_command(TARGET fake_webview2_loader POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:fake_webview2_loader>"
          "${CMAKE_CURRENT_BINARY_DIR}/WebView2Loader.dll"
  VERBATIM)
foreach(test_program shell_win_tests program_win_tests)
  add_dependencies(${test_program} fake_webview2_loader)
endforeach()
# The program itself is started from the fake's folder: beside the build's copy sits the real
# loader, which finds no runtime here (runtime_missing_win_tests).
set_property(TARGET program_win_tests PROPERTY COMPILE_DEFINITIONS
  QV_PROGRAM="${qv_fake_engine_dir}/quorvale-desktop.exe"
  QV_TEST_PROGRAM="$<TARGET_FILE:quorvale-desktop-test>"
  QV_HANDOVER_PEER="$<TARGET_FILE:handover_peer>")
add_dependencies(program_win_tests fake_engine_folder)

# The program with the real loader beside it (cmake/Windows.cmake puts it there) and no runtime.
add_executable(runtime_missing_win_tests windows/runtime_missing_win_test.cpp)
target_include_directories(runtime_missing_win_tests PRIVATE windows)
target_link_libraries(runtime_missing_win_tests PRIVATE qv_platform GTest::gtest_main)
add_dependencies(runtime_missing_win_tests quorvale-desktop)
target_compile_definitions(runtime_missing_win_tests PRIVATE
  QV_PROGRAM="$<TARGET_FILE:quorvale-desktop>")
gtest_discover_tests(runtime_missing_win_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ${qv_wine_lock} TIMEOUT 180)

# Pages' permission requests: the host's prompt and the remembered answers, against the fake.
qv_fake_engine_test(site_permissions_win_tests windows/site_permissions_win_test.cpp)
add_dependencies(site_permissions_win_tests quorvale-desktop-test)
# The test variant (records its calls to the notification area) runs beside the fake's copy in
# this folder.
target_compile_definitions(site_permissions_win_tests PRIVATE
  QV_TEST_PROGRAM="$<TARGET_FILE:quorvale-desktop-test>")

# How long a page's notification takes to become a tray balloon (bench/, not a test).
add_executable(notification_balloon_bench ../bench/notification_balloon_bench.cpp)
target_include_directories(notification_balloon_bench PRIVATE windows)
target_include_directories(notification_balloon_bench SYSTEM PRIVATE "${qv_json_include}")
target_link_libraries(notification_balloon_bench PRIVATE qv_shell qv_webview2)
target_link_options(notification_balloon_bench PRIVATE -municode)
add_dependencies(notification_balloon_bench quorvale-desktop-test fake_engine_folder)
target_compile_definitions(notification_balloon_bench PRIVATE
  QV_FAKE_ENGINE_DIR="${qv_fake_engine_dir}"
  QV_TEST_PROGRAM="$<TARGET_FILE:quorvale-desktop-test>")

# New windows, links that leave the page and downloads: popup windows, the default handlers, the
# files in the Downloads folder and their notices, against the fake engine.
qv_fake_engine_test(new_windows_downloads_win_tests windows/new_windows_downloads_win_test.cpp)

# The window and its strips at the screen's density, files dropped on the view, and the keys the
# engine keeps, against the fake engine.
qv_fake_engine_test(display_input_win_tests windows/display_input_win_test.cpp)

# The engine as documented: the fake's documented behaviours and the program's answers to them.
qv_fake_engine_test(engine_win_tests windows/engine_win_test.cpp)

# Who may move `main` and whose input is a gesture: the rules, then the program against the fake
# engine with frames of another origin, popup windows and input to other windows.
qv_fake_engine_test(navigation_win_tests windows/navigation_win_test.cpp
  windows/own_input_win_test.cpp)
