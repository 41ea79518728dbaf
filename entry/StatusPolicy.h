// The library's one translation from exceptions to status codes, used by
// every entry point that reports a status.
#ifndef QUORVANE_STATUSPOLICY_H
#define QUORVANE_STATUSPOLICY_H

namespace quorvane {

// The QUORVANE_STATUS_ code of the exception being handled; call it only
// inside a catch block. A budget that would be exceeded, a stop request, a
// real allocation failure and sizes beyond the supported range each have
// their own code; invalid arguments give BAD_ARGUMENT; anything else,
// including a broken internal invariant, is INTERNAL.
int StatusOfCurrentException() noexcept;

}  // namespace quorvane

#endif
