# The method rule and the batch: decisions, batch against single calls,
# budget, thread cap, progress, cancellation and the plan (label
# `concurrency`: the ThreadSanitizer build runs them).
find_package(Threads REQUIRED)
add_executable(quorvane_batch_tests ${CMAKE_CURRENT_SOURCE_DIR}/batch/test_batch.cpp)
target_link_libraries(quorvane_batch_tests PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_batch_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
quorvane_target_options(quorvane_batch_tests)
gtest_discover_tests(quorvane_batch_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency TIMEOUT 900)
