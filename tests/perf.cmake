# Allocation counts and peak bytes of the tabulation, and the merge against
# its definition: a program of its own, since it replaces the global operator
# new and delete.
add_executable(quorvane_perf_tests
  ${CMAKE_CURRENT_LIST_DIR}/perf/CountingNew.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf/test_allocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perf/test_merge_paths.cpp)
target_link_libraries(quorvane_perf_tests PRIVATE quorvane_internal GTest::gtest GTest::gtest_main)
quorvane_target_options(quorvane_perf_tests)
target_include_directories(quorvane_perf_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/perf)
gtest_discover_tests(quorvane_perf_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS perf)
