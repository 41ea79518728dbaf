// Status and method codes to the words every front end prints, and a status
// to a one-line sentence.
#include <cstring>

#include "quorvane.h"

namespace {

// One row of the table. Both members point at string literals, so there is nothing to free.
struct StatusText {
    const char* Word;
    const char* Sentence;
};

// Indexed by the QUORVANE_STATUS_ code.
constexpr StatusText kStatusTexts[] = {
    {"ok", "the computation answered"},
    {"bad_sizes", "a sample size is below 1, or the two sizes add up beyond the 32-bit range"},
    {"out_of_range", "the sample sizes are beyond the range of the exact method"},
    {"budget", "the exact tabulation would need more memory than the budget allows"},
    {"no_memory", "memory ran out"},
    {"internal", "an unexpected failure inside the library"},
    {"cancelled", "the host cancelled the call"},
    {"time_limit", "the exact tabulation would take longer than the time limit allows"},
    {"bad_argument", "an argument is outside its domain, such as a NaN in a sample or an unknown method"},
};
// Answers for a null, negative or too large status, so the lookup never reads outside the table.
constexpr StatusText kUnknownStatus = {"unknown", "a status code this version of the library does not know"};

// Copies text into out[0..capacity-1], cut short if need be, always ended by
// a NUL; nothing for a null out or capacity, or a capacity below 1.
void CopyText(const char* text, char* out, const int* capacity) {
    if (out == nullptr || capacity == nullptr || *capacity < 1) return;
    // One place is held back for the NUL: with capacity 4 room is 3, and "cancelled" comes out as
    // "can". Capacity 1 leaves room 0 and gives an empty string.
    const std::size_t room = static_cast<std::size_t>(*capacity) - 1;
    std::size_t length = std::strlen(text);
    if (length > room) length = room;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

// Both texts come from the same row, each bounded by its own capacity, so a caller may pass null
// for the one it does not want.
extern "C" void CvMTestStatusText(const int* status, char* word, const int* word_capacity, char* sentence,
                                  const int* sentence_capacity) {
    // The bound follows the table's length, so a row added at the end is accepted without a change
    // here.
    const int known = static_cast<int>(sizeof kStatusTexts / sizeof kStatusTexts[0]);
    const StatusText& text =
        status != nullptr && *status >= 0 && *status < known ? kStatusTexts[*status] : kUnknownStatus;
    CopyText(text.Word, word, word_capacity);
    CopyText(text.Sentence, sentence, sentence_capacity);
}

// The switch names its codes, so unlike the status table it does not depend on their numeric
// order. A null or unlisted method keeps the word "unknown".
extern "C" void CvMTestMethodText(const int* method, char* word, const int* capacity) {
    const char* text = "unknown";
    if (method != nullptr) {
        switch (*method) {
            case QUORVANE_METHOD_AUTO:
                text = "auto";
                break;
            case QUORVANE_METHOD_EXACT:
                text = "exact";
                break;
            case QUORVANE_METHOD_PERMUTATION:
                text = "permutation";
                break;
            case QUORVANE_METHOD_ASYMPTOTIC:
                text = "asymptotic";
                break;
            case QUORVANE_METHOD_NONE:
                text = "none";
                break;
            default:
                break;
        }
    }
    CopyText(text, word, capacity);
}
