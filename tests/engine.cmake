# The tabulation engine on several threads: the functions and counts against
# the full-lattice oracle and against plain row-by-row merges for every thread
# count, and stops and failures inside workers. Label `concurrency`, so the
# ThreadSanitizer build runs it.
find_package(Threads REQUIRED)
add_executable(quorvane_engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/engine/test_wavefront.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/test_worker_pool.cpp)
target_link_libraries(quorvane_engine_tests PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(quorvane_engine_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "concurrency;engine" TIMEOUT 900)
quorvane_target_options(quorvane_engine_tests)
