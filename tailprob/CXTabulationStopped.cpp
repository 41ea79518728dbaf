/*
 * Maps the stop reason to a string literal, so what() allocates nothing.
 */
#include "tailprob/CXTabulationStopped.h"

const char* CXTabulationStopped::what() const noexcept {
    return Reason == Cancelled ? "tabulation cancelled" : "tabulation time limit reached";
}
