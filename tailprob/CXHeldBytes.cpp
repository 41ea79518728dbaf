/*
 * Mirrors in Bytes what is reserved and released at the monitor, so that the destructor can return
 * the remainder.
 */
#include "tailprob/CXHeldBytes.h"

#include "tailprob/CXTabulationMonitor.h"

CXHeldBytes::CXHeldBytes(CXTabulationMonitor* monitor) : Monitor(monitor), Bytes(0) {}

CXHeldBytes::~CXHeldBytes() {
    if (Monitor != nullptr) Monitor->ReleaseBytes(Bytes);
}

void CXHeldBytes::Reserve(long long bytes) {
    // Comes first: if it throws, Bytes stays unchanged.
    if (Monitor != nullptr) Monitor->ReserveBytes(bytes);
    Bytes += bytes;
}

void CXHeldBytes::Release(long long bytes) {
    if (Monitor != nullptr) Monitor->ReleaseBytes(bytes);
    Bytes -= bytes;
}

void CXHeldBytes::Keep() { Bytes = 0; }
