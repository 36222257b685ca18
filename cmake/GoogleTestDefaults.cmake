# gtest_discover_tests for every test directory, with a listing time-out that a
# loaded two-core machine meets: a test executable that links WebKit can take
# longer than the module's 5 s to list its tests, and the build then fails.
# Included once here; test directories call gtest_discover_tests without
# including GoogleTest again (that would bring back the 5 s default).
include_guard(GLOBAL)
include(GoogleTest)
function(gtest_discover_tests target)
  _gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 120)
endfunction()

# corvane_test_cost(<discovered test> <seconds>): a clean clone has no
# CTestCostData.txt, so ctest starts tests in their order and a long one
# started last is the run's tail on two cores. A COST (its seconds in a
# two-core run) starts it first. Discovered tests exist only when ctest reads
# the listing, so the property goes in a script ctest reads after it: call
# this after the gtest_discover_tests that lists the test. (A test of
# add_test takes set_tests_properties(... COST) directly.) A name that lists no
# test sets nothing, so a renamed test needs its line renamed too; a
# value-parameterised test cannot be named (its ctest name carries the
# parameter's bytes).
function(corvane_test_cost test seconds)
  string(MD5 key "${test}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/cost_${key}.cmake")
  file(CONFIGURE OUTPUT "${script}" CONTENT "set_tests_properties([==[${test}]==] PROPERTIES COST ${seconds})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
