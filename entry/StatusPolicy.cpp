/*
 * Turns the exception in flight into a status code by rethrowing it and letting the handlers sort
 * it by type.
 */
#include "entry/StatusPolicy.h"

#include <new>
#include <stdexcept>

#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationStopped.h"

int quorvane::StatusOfCurrentException() noexcept {
    try {
        // With no exception being handled, this rethrow ends the process through std::terminate.
        throw;
    } catch (const CXBudgetExceeded&) {
        return QUORVANE_STATUS_BUDGET;
    } catch (const CXTabulationStopped& stop) {
        return stop.Reason == CXTabulationStopped::Cancelled ? QUORVANE_STATUS_CANCELLED : QUORVANE_STATUS_TIME_LIMIT;
    } catch (const std::bad_alloc&) {
        return QUORVANE_STATUS_NO_MEMORY;
    } catch (const std::overflow_error&) {
        return QUORVANE_STATUS_OUT_OF_RANGE;
    } catch (const std::length_error&) {
        return QUORVANE_STATUS_OUT_OF_RANGE;  // a frequency function beyond 32-bit node counts
    } catch (const std::invalid_argument&) {
        return QUORVANE_STATUS_BAD_ARGUMENT;
    } catch (...) {
        // A plain std::logic_error, such as MergeShift's count mismatch, lands here, since only
        // its subclasses are caught above.
        return QUORVANE_STATUS_INTERNAL;
    }
}
