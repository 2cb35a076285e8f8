# gd_set_discovered_properties: labels and environment for the cases gtest_discover_tests finds at test time.
#   gd_set_discovered_properties(NAME target [LABELS labels...] [ENVIRONMENT VAR=value...])
# The target's gtest_discover_tests must name TEST_LIST <target>_TESTS. Discovery hands its PROPERTIES on as one
# flat list, which splits a value that is itself a list (several labels or variables): these are set on the
# discovered cases by a script CTest reads after the discovery's.
include_guard(GLOBAL)

function(gd_set_discovered_properties)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "LABELS;ENVIRONMENT")
  set(props "")
  if(arg_LABELS)
    string(APPEND props " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_properties.cmake)
  file(WRITE ${script} "if(${arg_NAME}_TESTS)\n"
    "  set_tests_properties(\${${arg_NAME}_TESTS} PROPERTIES${props})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
