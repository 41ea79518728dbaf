# The k-sample test: its statistic, exact null, permutation and asymptotic
# p-values against independent answers, and its C function. The exact null
# and the permutation test run on several threads: the `concurrency` label
# puts them under the ThreadSanitizer build.
add_executable(quorvane_ksample
  ${CMAKE_CURRENT_LIST_DIR}/ksample/test_ksample_asymptotic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksample/test_ksample_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksample/test_ksample_exact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ksample/test_ksample_statistic.cpp)
target_link_libraries(quorvane_ksample PRIVATE quorvane_internal GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(quorvane_ksample PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(quorvane_ksample PRIVATE QUORVANE_WINE_CSV="${PROJECT_SOURCE_DIR}/examples/data/wine.csv")
gtest_discover_tests(quorvane_ksample DISCOVERY_TIMEOUT 60 PROPERTIES LABELS concurrency TIMEOUT 600)
quorvane_target_options(quorvane_ksample)
