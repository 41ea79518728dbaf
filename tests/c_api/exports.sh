#!/bin/bash
# The shared library exports exactly its promise: every C function declared in
# quorvane.h under its plain name, and the symbols of the supported C++
# classes (their members, nested classes included, typeinfo and vtables);
# nothing else: no internal class, no instantiation of a standard template.
# The list of classes below is the promise; docs/embedding.md must list the
# same ones.
#   exports.sh LIBRARY QUORVANE_H EMBEDDING_MD
set -u
lib=$1
header=$2
doc=$3
# The supported C++ classes, as docs/embedding.md lists them.
classes="CXBoundedTailProb CXBudgetExceeded CXCriticalValue CXCVM CXCVMTailProb CXCVMTailProb_EQ CXCVMTailProb_NE1 CXCVMTailProb_NE2
         CXCVMTailProb_Ties CXCvMTest CXCvMTestTies CXFreqFunct CXSampleRanker CXTabulationMonitor
         CXTabulationStopped CXTailConvolution CXTailTable"
# Those with virtual functions: a host catches or derives from them across the
# library's boundary, so their typeinfo and vtable must be exported too.
polymorphic="CXBoundedTailProb CXBudgetExceeded CXCVM CXCVMTailProb CXCVMTailProb_EQ CXCVMTailProb_NE1 CXCVMTailProb_NE2
             CXCVMTailProb_Ties CXCvMTest CXCvMTestTies CXTabulationMonitor CXTabulationStopped"

# The first column of the documentation's table of classes.
documented=$(sed -n 's/^| `\(CX[A-Za-z0-9_]*\)`.*/\1/p' "$doc" | sort -u)
if [ "$documented" != "$(tr -s ' \n' '\n' <<<"$classes" | sed '/^$/d' | sort -u)" ]; then
    echo "the classes of $doc differ from the promised ones:"
    diff <(echo "$documented") <(tr -s ' \n' '\n' <<<"$classes" | sed '/^$/d' | sort -u)
    exit 1
fi

functions=$(sed -n 's/^QUORVANE_API void \([A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$functions" ] || { echo "no functions found in $header"; exit 1; }
syms=$(nm -DC --defined-only "$lib") || { echo "nm failed on $lib"; exit 1; }
status=0

for name in $functions; do
    if ! grep -Eq "^[0-9a-f]+ T ${name}\$" <<<"$syms"; then
        echo "not exported undecorated: $name"
        status=1
    fi
done
class_alt=$(tr -s ' \n' '|' <<<"$classes" | sed 's/^|//; s/|$//')
for cls in $classes; do
    grep -Eq "^[0-9a-f]+ [TW] ${cls}::" <<<"$syms" || { echo "class without exported members: $cls"; status=1; }
done
for cls in $polymorphic; do
    for what in "typeinfo for" "typeinfo name for" "vtable for"; do
        grep -Eq "^[0-9a-f]+ [VDR] ${what} ${cls}\$" <<<"$syms" || { echo "not exported: $what $cls"; status=1; }
    done
done
# Everything exported must be one of the above.
while IFS= read -r line; do
    name=${line#* * }
    if grep -qxF "$name" <<<"$functions"; then continue; fi
    if grep -Eq "^((typeinfo|typeinfo name|vtable) for )?(${class_alt})(::.*)?\$" <<<"$name"; then
        # A member of a promised class is promised, but not a name that only
        # starts like one (CXCVM::... yes, CXCVMAsymptotic::... no: the
        # alternation above is anchored at "::" or the end).
        continue
    fi
    echo "exported but not promised: $name"
    status=1
done <<<"$syms"
[ $status -eq 0 ] && echo "exports: exactly the $(wc -w <<<"$functions") C functions and the $(wc -w <<<"$classes") classes"
exit $status
