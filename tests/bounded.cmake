# The one-statistic exact path: against every path and labelling, the full
# tabulations and independent exact counts; budgets, stops, the ratio's
# rounding. The threaded checks are a program of their own with the
# `concurrency` label, so that the ThreadSanitizer build runs them.
find_package(Threads REQUIRED)
add_executable(quorvane_bounded_tests
  ${CMAKE_CURRENT_LIST_DIR}/bounded/test_bounded.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bounded/test_bounded_lattice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bounded/test_bounded_wide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bounded/test_meet_counts.cpp)
target_link_libraries(quorvane_bounded_tests PRIVATE quorvane_internal GTest::gtest GTest::gtest_main)
target_include_directories(quorvane_bounded_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_bounded_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
quorvane_target_options(quorvane_bounded_tests)

add_executable(quorvane_bounded_threads ${CMAKE_CURRENT_LIST_DIR}/bounded/test_bounded_threads.cpp)
target_link_libraries(quorvane_bounded_threads PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_bounded_threads PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_bounded_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency TIMEOUT 900)
quorvane_target_options(quorvane_bounded_threads)

# The bytes held against the plan, with the heap's own count: a program of
# its own, since it replaces the global operator new and delete.
add_executable(quorvane_bounded_footprint
  ${CMAKE_CURRENT_LIST_DIR}/bounded/HeapPeak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bounded/test_bounded_footprint.cpp)
target_link_libraries(quorvane_bounded_footprint PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_bounded_footprint PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_bounded_footprint DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
quorvane_target_options(quorvane_bounded_footprint)
