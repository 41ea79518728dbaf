#!/bin/bash
# The shared library exports every entry point under its plain C name.
set -u
lib=$1
syms=$(nm -D --defined-only "$lib") || { echo "nm failed on $lib"; exit 1; }
status=0
for name in CvMTestStat CvMTestPVal CvMTestCritVal CvMTestPValAsymp CvMTestPValBudget CvMTestCritValBudget \
            CvMTestVersion CvMTestCritValAsymp CvMTestCritValProb CvMTestPValAuto CvMTestCritValAuto CvMTestAdjust \
            CvMTestTwoSample CvMTestBatch CvMTestStatusText CvMTestMethodText CvMTestBatchProgress \
            CvMTestBatchPlan CvMTestNullDist CvMTestNullDistTies; do
    if ! grep -Eq "^[0-9a-f]+ T ${name}\$" <<<"$syms"; then
        echo "not exported undecorated: $name"
        status=1
    fi
done
# The C++ classes stay visible under their own (mangled) names.
for cls in CXCVM CXFreqFunct CXTailConvolution CXCVMTailProb; do
    if ! grep -q "${#cls}${cls}" <<<"$syms"; then
        echo "class not visible: $cls"
        status=1
    fi
done
[ $status -eq 0 ] && echo "exports: all present"
exit $status
