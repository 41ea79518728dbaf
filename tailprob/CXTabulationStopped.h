// Raised when a tabulation is asked to stop: its host set the cancellation
// flag, or the time limit ran out.
#ifndef QUORVANE_CXTABULATIONSTOPPED_H
#define QUORVANE_CXTABULATIONSTOPPED_H

#include <quorvane_export.h>

#include <exception>

class QUORVANE_API CXTabulationStopped : public std::exception {
public:
    enum EReason { Cancelled, TimeLimit };
    EReason Reason;

    explicit CXTabulationStopped(EReason reason) : Reason(reason) {}
    const char* what() const noexcept override;
};

#endif
