/*
 * Serialises reservations and releases, so threads sharing one holder update it in turn.
 */
#include "tailprob/CXSharedBytes.h"

void CXSharedBytes::Reserve(long long bytes) {
    const std::lock_guard<std::mutex> hold(Lock);
    Held.Reserve(bytes);
}

void CXSharedBytes::Release(long long bytes) {
    const std::lock_guard<std::mutex> hold(Lock);
    Held.Release(bytes);
}
