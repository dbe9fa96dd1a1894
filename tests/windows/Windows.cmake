# Tests of the Windows program, run under Wine through the build's emulator (tools/wine-run).
# Tests that use the desktop (windows, foreground, tray, the program's fixed object names, the
# machine-wide Run key) share one lock; the Wine prefix is shared by every test of this build.
set(qv_wine_lock RESOURCE_LOCK wine_desktop)

# The test variant of the program and a broken first instance for the hand-over tests.
add_executable(quorvale-desktop-test WIN32
  windows/program_test_main.cpp
  ../src/app/platform_startup.cpp
  $<TARGET_OBJECTS:qv_resources>)
target_link_libraries(quorvale-desktop-test PRIVATE qv_shell)
target_link_options(quorvale-desktop-test PRIVATE -municode)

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
