/*
 * Lets Ctrl-C stop a running library call, and puts the library's numeric codes into words. A
 * scope object clears a flag, routes SIGINT to a handler that sets it, and gives the earlier
 * SIGINT action back when it ends. The flag keeps its value after that, so a caller can still ask
 * whether the call was interrupted. The status functions either describe a code or throw the error
 * that main reports.
 */
#include "library_call.h"

#include <csignal>
#include <cstring>

#include "cli_error.h"
#include "number_format.h"
#include "quorvane.h"

namespace qvcli {

namespace {

// Written by the signal handler with an atomic store, read by the library
// from its worker threads.
int cancel_flag = 0;
// What the constructor found in place for SIGINT and the destructor puts back. There is one slot
// for the whole process, so two scopes must not overlap.
struct sigaction previous_action;

// Does little, as a signal handler must: one atomic store and a reset of the signal. The reset
// lasts until the scope ends, when the destructor installs the earlier action again.
extern "C" void on_interrupt(int) {
    __atomic_store_n(&cancel_flag, 1, __ATOMIC_SEQ_CST);
    // A second Ctrl-C ends the process at once.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

interrupt_scope::interrupt_scope() {
    // Cleared before the handler is in place: the other way round, a Ctrl-C between the two steps
    // would be wiped out and the call would run on.
    __atomic_store_n(&cancel_flag, 0, __ATOMIC_SEQ_CST);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_action);
    // A process started with Ctrl-C ignored (in the background, under nohup)
    // keeps ignoring it.
    if (previous_action.sa_handler == SIG_IGN) sigaction(SIGINT, &previous_action, nullptr);
}

interrupt_scope::~interrupt_scope() { sigaction(SIGINT, &previous_action, nullptr); }

const int* interrupt_scope::cancel() { return &cancel_flag; }

bool interrupt_seen() { return __atomic_load_n(&cancel_flag, __ATOMIC_SEQ_CST) != 0; }

std::string method_name(int method) {
    char word[QUORVANE_METHOD_WORD_CAPACITY];
    const int capacity = sizeof word;
    CvMTestMethodText(&method, word, &capacity);
    return word;
}

std::string status_word(int status) {
    char word[QUORVANE_STATUS_WORD_CAPACITY];
    const int capacity = sizeof word;
    CvMTestStatusText(&status, word, &capacity, nullptr, nullptr);
    return word;
}

std::string status_sentence(int status) {
    char sentence[QUORVANE_STATUS_SENTENCE_CAPACITY];
    const int capacity = sizeof sentence;
    CvMTestStatusText(&status, nullptr, nullptr, sentence, &capacity);
    return sentence;
}

int parse_method(const std::string& text, bool with_permutation) {
    if (text == "auto") return QUORVANE_METHOD_AUTO;
    if (text == "exact") return QUORVANE_METHOD_EXACT;
    if (text == "asymptotic") return QUORVANE_METHOD_ASYMPTOTIC;
    if (text == "permutation" && with_permutation) return QUORVANE_METHOD_PERMUTATION;
    // Reached only when permutation is not allowed, so that a real method name gets a better
    // answer than "invalid argument".
    if (text == "permutation")
        throw usage_error("--method permutation needs the samples themselves: use 'quorvane test'");
    throw usage_error("invalid argument '" + text + "' for '--method': expected auto, exact" +
                      (with_permutation ? ", permutation" : "") + " or asymptotic");
}

// Each limit is printed as the user would write it: a max_bytes of 1073741824 divides by 1024
// three times and reads "1 GiB", a max_seconds of 2.5 reads "2.5 s".
std::string fallback_words(int status, long long max_bytes, double max_seconds) {
    switch (status) {
        case QUORVANE_STATUS_BUDGET:
            return "the exact computation needs more than " + byte_count(max_bytes) + " of memory";
        case QUORVANE_STATUS_TIME_LIMIT:
            return "the exact computation would take more than " + shortest(max_seconds) + " s";
        case QUORVANE_STATUS_OUT_OF_RANGE:
            return "the sizes are beyond the range of the exact computation";
        default:
            return "the exact computation gave no answer: " + status_sentence(status);
    }
}

// Every case has to throw, the default included: the function is declared [[noreturn]], so a case
// that fell out of the switch would be undefined behaviour.
void fail_status(int status, const std::string& sizes, long long max_bytes, double max_seconds,
                 const std::string& use) {
    switch (status) {
        case QUORVANE_STATUS_CANCELLED:
            throw interrupted{};
        case QUORVANE_STATUS_BUDGET:
            throw cli_error("the exact computation for sizes " + sizes + " needs more than " + byte_count(max_bytes) +
                            " of memory; raise --max-memory or " + use);
        case QUORVANE_STATUS_TIME_LIMIT:
            throw cli_error("the exact computation for sizes " + sizes + " would take more than " +
                            shortest(max_seconds) + " s; raise --max-time or " + use);
        case QUORVANE_STATUS_OUT_OF_RANGE:
            throw cli_error("sizes " + sizes + " are beyond the range of the exact computation; " + use);
        case QUORVANE_STATUS_NO_MEMORY:
            // A max_bytes of 0 means no limit, so there is no figure to quote and the advice is to
            // set one rather than to lower it.
            if (max_bytes == 0)
                throw cli_error("memory ran out during the exact computation for sizes " + sizes +
                                ": the system refused memory that it needed, and with --max-memory 0 nothing "
                                "checks the need before it starts; give a --max-memory within the memory "
                                "available (--method auto then falls back, --method exact stops at once)");
            throw cli_error("memory ran out during the exact computation for sizes " + sizes + " within --max-memory " +
                            byte_count(max_bytes) +
                            ": the system has less memory available than that; lower --max-memory (--method "
                            "auto then falls back, --method exact stops at once)");
        case QUORVANE_STATUS_BAD_SIZES:
            throw cli_error("sizes out of the supported range: " + sizes +
                            " (sizes are at least 1, and m + n is at most 2147483647)");
        default:
            throw cli_error("the library gave no answer for sizes " + sizes + ": " + status_sentence(status) + " (" +
                            status_word(status) + ")");
    }
}

}  // namespace qvcli
