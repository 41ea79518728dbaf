# Reliability tests: allocation failures injected at every allocation, real
# exhaustion under an address-space limit, and concurrent calls (label
# `concurrency`, which the ThreadSanitizer build runs). The fuzz target is
# built by tests/fuzz/run.sh with clang, outside this build.
find_package(Threads REQUIRED)
set(QUORVANE_RELIABILITY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reliability)

# Its own program: it replaces the global operator new and delete.
add_executable(quorvane_alloc_faults
  ${QUORVANE_RELIABILITY_DIR}/test_alloc_faults.cpp
  ${QUORVANE_RELIABILITY_DIR}/test_alloc_faults_threads.cpp
  ${QUORVANE_RELIABILITY_DIR}/test_ties_dense_faults.cpp
  ${QUORVANE_RELIABILITY_DIR}/test_pool_faults.cpp
  ${QUORVANE_RELIABILITY_DIR}/test_permutation_bound.cpp
  ${QUORVANE_RELIABILITY_DIR}/AllocControl.cpp)
target_link_libraries(quorvane_alloc_faults PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_alloc_faults PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
quorvane_target_options(quorvane_alloc_faults)
gtest_discover_tests(quorvane_alloc_faults DISCOVERY_TIMEOUT 60 PROPERTIES LABELS reliability)

add_executable(quorvane_exhaustion ${QUORVANE_RELIABILITY_DIR}/test_exhaustion.cpp)
target_link_libraries(quorvane_exhaustion PRIVATE quorvane_internal GTest::gtest GTest::gtest_main)
quorvane_target_options(quorvane_exhaustion)
gtest_discover_tests(quorvane_exhaustion DISCOVERY_TIMEOUT 60 PROPERTIES LABELS reliability TIMEOUT 600)

add_executable(quorvane_concurrency ${QUORVANE_RELIABILITY_DIR}/test_concurrency.cpp)
target_link_libraries(quorvane_concurrency PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
quorvane_target_options(quorvane_concurrency)
gtest_discover_tests(quorvane_concurrency DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "concurrency;reliability" TIMEOUT 900)
