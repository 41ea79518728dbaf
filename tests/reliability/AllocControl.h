// Control over the program's global operator new: a live-allocation count and
// a failure injected at the k-th allocation. The replacement lives in
// AllocControl.cpp and is linked into the executable, so the shared library's
// calls to operator new bind to it as well (ELF interposition).
#ifndef QUORVANE_TESTS_ALLOCCONTROL_H
#define QUORVANE_TESTS_ALLOCCONTROL_H

namespace alloccontrol {

// Allocations minus releases of the whole program since it started; every
// form of operator new and delete is counted.
long long Live();

// From now on, count the allocations; when failAt >= 1, the failAt-th of them
// fails (the throwing forms raise std::bad_alloc, the nothrow forms return
// null). Counting starts at 0 with each call.
void Arm(long long failAt);
// Stops counting and failing.
void Disarm();
// Allocations seen since the last Arm.
long long Seen();
// Whether the injected failure has happened since the last Arm.
bool Fired();

// Counts the allocations of f() without failing any.
template <class F>
long long CountAllocations(F&& f) {
    Arm(0);
    f();
    Disarm();
    return Seen();
}

}  // namespace alloccontrol

#endif
