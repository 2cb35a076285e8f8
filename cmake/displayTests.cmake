# gd_add_display_test: a GoogleTest executable whose cases run one by one under a private Xvfb (tests/support/xvfb-run.sh).
#   gd_add_display_test(NAME name SOURCES files... [LIBS libs...] [LABELS labels...] [TIMEOUT seconds] [ENVIRONMENT VAR=value...])
# Each case becomes its own CTest test labelled "display" and the given labels; the working directory is the
# executable's build folder.
include_guard(GLOBAL)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/discoveredTests.cmake)

set(GD_XVFB_RUN ${CMAKE_SOURCE_DIR}/tests/support/xvfb-run.sh CACHE INTERNAL "Runs a command under a private Xvfb")

function(gd_add_display_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "gd_add_display_test needs NAME and SOURCES")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE gd_engine gd_testsupport GTest::gtest ${arg_LIBS})
  # The rig prefixes both the case listing and every case's run.
  set_target_properties(${arg_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${GD_XVFB_RUN})
  gtest_discover_tests(${arg_NAME} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${arg_NAME}_TESTS
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
  gd_set_discovered_properties(NAME ${arg_NAME} LABELS display ${arg_LABELS}
    ENVIRONMENT GD_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR} GD_NO_MSGBOX=1 ${arg_ENVIRONMENT})
endfunction()

