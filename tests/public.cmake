# The public surface as consumers meet it: programs built against the shared
# library alone (quorvane, not quorvane_internal), with only the include path
# it offers. The supported C++ classes, and a host's signal handler stopping
# an exact run through the cancellation flag.
add_executable(quorvane_public_cxx public/test_cxx_interface.cpp)
target_link_libraries(quorvane_public_cxx PRIVATE quorvane GTest::gtest GTest::gtest_main)
# The oracles only: tests/ holds no folder named like the library's.
target_include_directories(quorvane_public_cxx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
quorvane_target_options(quorvane_public_cxx)
gtest_discover_tests(quorvane_public_cxx TEST_PREFIX public. DISCOVERY_TIMEOUT 60)

add_executable(quorvane_cancel_signal public/test_cancel_signal.cpp)
target_link_libraries(quorvane_cancel_signal PRIVATE quorvane GTest::gtest GTest::gtest_main Threads::Threads)
quorvane_target_options(quorvane_cancel_signal)
# Not in the concurrency label: ThreadSanitizer defers a signal's handler
# until the thread leaves the runtime's own code, and the thread here waits
# inside operator new for the handler, so under it the run can hang.
gtest_discover_tests(quorvane_cancel_signal TEST_PREFIX public. DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 120)
