# GoogleTest is built from Debian's sources for every build, so the Windows
# builds and the sanitizer builds get a matching library.
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# A test's time-out; the emulated i386 build runs the QR search, the heaviest
# tests, several times slower and gives them more.
set(OVRIN_TEST_TIMEOUT 120 CACHE STRING "Seconds before ctest ends a test")

# ovrin_add_test(name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [RUN_SERIAL])
# One executable per module; its cases become separate ctest tests.
function(ovrin_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set(props TIMEOUT ${OVRIN_TEST_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# A Windows test program that opens windows: one ctest entry that runs it
# under Xvfb with a Wine prefix of its own, alone.
function(ovrin_add_display_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scenario/run_with_display.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
endfunction()
