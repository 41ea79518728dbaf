add_test([=[OracleSweep.CountsAndProbabilitiesForAllSmallSizes]=]  /work/main/build/tests/quorvane_tests [==[--gtest_filter=OracleSweep.CountsAndProbabilitiesForAllSmallSizes]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[OracleSweep.CountsAndProbabilitiesForAllSmallSizes]=]  PROPERTIES WORKING_DIRECTORY /work/main/build/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  quorvane_tests_TESTS OracleSweep.CountsAndProbabilitiesForAllSmallSizes)
