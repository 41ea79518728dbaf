add_test([=[Smoke.Stat]=]  /work/main/build/tests/quorvane_tests [==[--gtest_filter=Smoke.Stat]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[Smoke.Stat]=]  PROPERTIES WORKING_DIRECTORY /work/main/build/tests SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==])
set(  quorvane_tests_TESTS Smoke.Stat)
