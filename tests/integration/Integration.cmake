# Real-engine tests of the Linux program: Python (Debian's /usr/bin/python3), one process per
# file, each with its own X server, session bus and stand-in. They share the stand-in's port, so
# they run one at a time.

add_executable(quorvale-desktop-test
  ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/test_control_posix.cpp
  ${PROJECT_SOURCE_DIR}/src/app/platform_startup.cpp)
target_include_directories(quorvale-desktop-test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(quorvale-desktop-test PRIVATE qv_app)

# A window manager that focuses only on request (tests of bringing the window forward).
add_executable(qv-plain-wm ${PROJECT_SOURCE_DIR}/tests/support/plain_wm.cpp)
target_link_libraries(qv-plain-wm PRIVATE X11::X11)

set(QV_INTEGRATION_ENV
  "QV_TEST_EXE=$<TARGET_FILE:quorvale-desktop-test>"
  "QV_PLAIN_WM=$<TARGET_FILE:qv-plain-wm>"
  "QV_EXE=$<TARGET_FILE:quorvale-desktop>"
  "QV_SERVICE_HOST=${QV_SERVICE_HOST}"
  "QV_STANDIN_CERT=${QV_TRUSTED_CERT}"
  "QV_STANDIN_KEY=${QV_STANDIN_KEY}"
  "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "QV_BUILD_DIR=${PROJECT_BINARY_DIR}")

# qv_integration_test(<name> <file.py> [TIMEOUT seconds])
function(qv_integration_test name file)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 -m unittest -v ${file}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/integration)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${QV_INTEGRATION_ENV}"
    RESOURCE_LOCK standin
    TIMEOUT ${arg_TIMEOUT}
    LABELS integration)
endfunction()

if(QV_STANDIN)
  qv_integration_test(integration.foundation test_foundation.py)
  # Tray, window presentation, single instance and launch at login on the desktop.
  qv_integration_test(integration.tray test_tray.py)
  # The same icon in a real panel (xfce4-panel's status tray).
  qv_integration_test(integration.panel_tray test_panel_tray.py)
  qv_integration_test(integration.presentation test_presentation.py)
  qv_integration_test(integration.single_instance test_single_instance.py)
  qv_integration_test(integration.launch_at_login test_launch_at_login.py)
  # Files dragged onto the window from another program.
  qv_integration_test(integration.drop test_drop.py)
  # The stand-in serves the configured Fallback page too, to show it stays put over https.
  qv_integration_test(integration.page_content test_page_content.py)
  set_property(TEST integration.page_content APPEND PROPERTY ENVIRONMENT
               "QV_STANDIN_FALLBACK_PAGE=${PROJECT_BINARY_DIR}/generated/index.html")
  # The page-to-host bridge, the opener and link clicks, against hostile pages.
  qv_integration_test(integration.bridge test_bridge.py TIMEOUT 600)
  # Work that leaves the page: downloads, the service's own new windows, external links.
  qv_integration_test(integration.downloads test_downloads.py TIMEOUT 600)
  qv_integration_test(integration.new_windows test_new_windows.py TIMEOUT 600)
  # Killed processes, a soak of page loads and hide/reveal cycles, a launch storm, hostile pages.
  qv_integration_test(integration.reliability test_reliability.py TIMEOUT 900)
  # The error page and recovery from an unreachable service, an untrusted certificate and
  # killed page processes. Run it in a network namespace of its own (unshare -n): it plays the
  # network coming back with the default route.
  qv_integration_test(integration.recovery test_recovery.py TIMEOUT 600)
  # Office networks: a real proxy (tinyproxy) refusing, asking for a sign-in and going down, a
  # reset during the TLS handshake and a silent link. In a network namespace of its own too.
  qv_integration_test(integration.office_networks test_office_networks.py TIMEOUT 600)
  # Web notifications and permission prompts: the host's prompt, remembered answers, a recording
  # notification service on the private bus.
  qv_integration_test(integration.notifications test_notifications.py TIMEOUT 600)
  # The service's alerts: sound without a click, the tray asking for attention.
  qv_integration_test(integration.alerts test_alerts.py TIMEOUT 600)
  # Ctrl+F's find strip and Ctrl+P's print dialog, for the keys the page leaves alone.
  qv_integration_test(integration.find_print test_find_print.py TIMEOUT 600)
  # History keys and buttons, quitting that asks pages with typed work, Ctrl+W, F11, dialogs.
  qv_integration_test(integration.working_day test_working_day.py TIMEOUT 600)
  # Who may move the window, open windows and download: frames of another origin and other
  # windows against the service's page (a second stand-in for the other origin).
  qv_integration_test(integration.who_moves test_who_moves.py TIMEOUT 400)
endif()
