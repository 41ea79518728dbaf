// Raised when a tabulation would hold more bytes than its budget allows.
#ifndef QUORVANE_CXBUDGETEXCEEDED_H
#define QUORVANE_CXBUDGETEXCEEDED_H

#include <quorvane_export.h>

#include <new>

// A std::bad_alloc, so that code unaware of budgets treats it as running out
// of memory; its own type lets a caller fall back to another method.
class QUORVANE_API CXBudgetExceeded : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

#endif
