# Prepared queries under concurrent use (label `concurrency`, which the
# ThreadSanitizer build runs).
find_package(Threads REQUIRED)
add_executable(quorvane_queries_concurrency ${CMAKE_CURRENT_LIST_DIR}/queries/test_prepared_concurrency.cpp)
target_link_libraries(quorvane_queries_concurrency PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(quorvane_queries_concurrency DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "concurrency;reliability")
quorvane_target_options(quorvane_queries_concurrency)

# Allocation failures injected at every allocation of the enumeration and of
# the table's preparation. Its own program: it replaces operator new.
add_executable(quorvane_queries_alloc_faults
  ${CMAKE_CURRENT_LIST_DIR}/queries/test_queries_alloc_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reliability/AllocControl.cpp)
target_include_directories(quorvane_queries_alloc_faults PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reliability)
target_link_libraries(quorvane_queries_alloc_faults PRIVATE quorvane_internal GTest::gtest GTest::gtest_main)
gtest_discover_tests(quorvane_queries_alloc_faults DISCOVERY_TIMEOUT 60 PROPERTIES LABELS reliability)
quorvane_target_options(quorvane_queries_alloc_faults)
