// Calling the library: Ctrl-C turned into its cancellation flag, a progress
// line on a terminal, and the words for its methods and statuses.
#ifndef QUORVANE_TOOLS_LIBRARY_CALL_H
#define QUORVANE_TOOLS_LIBRARY_CALL_H

#include <string>
#include <utility>

#include "progress_line.h"

namespace qvcli {

// The exit status of a run ended by Ctrl-C (128 + SIGINT), as shells report it.
const int exit_interrupted = 130;
// The exit status of a table whose rows are printed but some of whose tests
// no method answered.
const int exit_some_failed = 1;

// Thrown when the library answers QUORVANE_STATUS_CANCELLED after Ctrl-C.
struct interrupted {};

// While alive, SIGINT sets the flag that cancel() points to instead of
// ending the process; a second Ctrl-C ends it at once. A SIGINT that the
// process was started to ignore stays ignored.
class interrupt_scope {
public:
    interrupt_scope();
    ~interrupt_scope();
    interrupt_scope(const interrupt_scope&) = delete;
    interrupt_scope& operator=(const interrupt_scope&) = delete;
    // The flag to hand to the library (read by it, set by the handler).
    static const int* cancel();
};

// Runs call(cancel_flag, line) with Ctrl-C mapped to the flag and, when
// `show_progress`, a progress line naming `what` (a call that counts its
// tests passes them to line.count).
template <class Call>
void call_library(const std::string& what, bool show_progress, Call&& call) {
    interrupt_scope scope;
    progress_line line(what, show_progress);
    std::forward<Call>(call)(interrupt_scope::cancel(), line);
}

// Whether Ctrl-C came during the last call_library.
bool interrupt_seen();

// The library's words: "exact", "permutation", "asymptotic", "none" for a
// QUORVANE_METHOD_ code; the status word ("ok", "budget", "cancelled", ...)
// and its one-line sentence for a QUORVANE_STATUS_ code.
std::string method_name(int method);
std::string status_word(int status);
std::string status_sentence(int status);
// The QUORVANE_METHOD_ code of a --method value; throws usage_error for an
// unknown one, and for permutation unless `with_permutation` (the commands
// that have samples).
int parse_method(const std::string& text, bool with_permutation);

// Why the exact method did not answer, in words for the fallback note, with
// the limit that stopped it.
std::string fallback_words(int status, long long max_bytes, double max_seconds);

// Throws the error for a call that gave no answer: `interrupted` for
// CANCELLED, else a cli_error in the tool's words. `sizes` names the sizes
// ("60 and 61"); `use` what to do instead of the exact method ("use
// --method asymptotic"), as the command can.
[[noreturn]] void fail_status(int status, const std::string& sizes, long long max_bytes, double max_seconds,
                              const std::string& use);

}  // namespace qvcli

#endif
