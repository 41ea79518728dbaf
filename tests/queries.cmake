# Prepared queries under concurrent use (label `concurrency`, which the
# ThreadSanitizer build runs).
find_package(Threads REQUIRED)
add_executable(quorvane_queries_concurrency ${CMAKE_CURRENT_SOURCE_DIR}/queries/test_prepared_concurrency.cpp)
target_link_libraries(quorvane_queries_concurrency PRIVATE quorvane GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(quorvane_queries_concurrency DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "concurrency;reliability")
quorvane_target_options(quorvane_queries_concurrency)
