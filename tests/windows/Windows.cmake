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
target_link_libraries(shell_win_tests PRIVATE qv_shell GTest::gtest_main)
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
