/*
 * Gives the budget exception its fixed text.
 */
#include "tailprob/CXBudgetExceeded.h"

// A static literal, so nothing is allocated here.
const char* CXBudgetExceeded::what() const noexcept { return "memory budget of the exact tabulation exceeded"; }
