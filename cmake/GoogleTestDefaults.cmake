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
