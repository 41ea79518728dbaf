# The permutation test on several threads: a program of its own with the
# `concurrency` label, so that the ThreadSanitizer build runs it.
find_package(Threads REQUIRED)
add_executable(quorvane_ties_threads
  ${CMAKE_CURRENT_LIST_DIR}/ties/test_ties_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ties/test_permutation_limits.cpp)
target_link_libraries(quorvane_ties_threads PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_ties_threads PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_ties_threads DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency TIMEOUT 600)
quorvane_target_options(quorvane_ties_threads)

# The tied exact null on the wavefront engine against the block merges, on
# several threads.
add_executable(quorvane_ties_engine ${CMAKE_CURRENT_LIST_DIR}/ties/test_ties_engine.cpp)
target_link_libraries(quorvane_ties_engine PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_ties_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_ties_engine DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency TIMEOUT 600)
quorvane_target_options(quorvane_ties_engine)

# The dense-block route's rounded additions on larger cases, on one thread.
add_executable(quorvane_ties_rounding ${CMAKE_CURRENT_LIST_DIR}/ties/test_ties_rounding.cpp)
target_link_libraries(quorvane_ties_rounding PRIVATE quorvane_internal GTest::gtest GTest::gtest_main)
target_include_directories(quorvane_ties_rounding PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_ties_rounding DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
quorvane_target_options(quorvane_ties_rounding)
