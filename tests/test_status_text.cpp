// The words and sentences of status and method codes: the words are the
// vocabulary every front end prints, so they are checked against that table
// written out here; texts are cut to the capacity given and never written
// past it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "quorvane.h"

namespace {

// One row of a vocabulary table: a code and the exact word expected for it.
struct Code {
    int Value;
    const char* Word;
};

// The vocabulary: code -> word.
const std::vector<Code> kStatusWords = {
    {QUORVANE_STATUS_OK, "ok"},
    {QUORVANE_STATUS_BAD_SIZES, "bad_sizes"},
    {QUORVANE_STATUS_OUT_OF_RANGE, "out_of_range"},
    {QUORVANE_STATUS_BUDGET, "budget"},
    {QUORVANE_STATUS_NO_MEMORY, "no_memory"},
    {QUORVANE_STATUS_INTERNAL, "internal"},
    {QUORVANE_STATUS_CANCELLED, "cancelled"},
    {QUORVANE_STATUS_TIME_LIMIT, "time_limit"},
    {QUORVANE_STATUS_BAD_ARGUMENT, "bad_argument"},
};
const std::vector<Code> kMethodWords = {
    {QUORVANE_METHOD_AUTO, "auto"},
    {QUORVANE_METHOD_EXACT, "exact"},
    {QUORVANE_METHOD_PERMUTATION, "permutation"},
    {QUORVANE_METHOD_ASYMPTOTIC, "asymptotic"},
    {QUORVANE_METHOD_NONE, "none"},
};

// Fills buffers before a call so that any byte the call writes shows up as a change; none of the
// expected words contains it.
constexpr char kGuard = '\x7f';

struct Texts {
    std::string Word, Sentence;
};

// The texts of one status with full capacities, checking that nothing past
// each capacity was written.
Texts StatusTexts(const int* status) {
    // Four spare bytes beyond the capacity stay inside the vector, so a small overrun is caught by
    // the guard checks instead of corrupting other memory.
    std::vector<char> word(QUORVANE_STATUS_WORD_CAPACITY + 4, kGuard);
    std::vector<char> sentence(QUORVANE_STATUS_SENTENCE_CAPACITY + 4, kGuard);
    // The capacities are passed by address, so the macros need variables to point to.
    const int wc = QUORVANE_STATUS_WORD_CAPACITY, sc = QUORVANE_STATUS_SENTENCE_CAPACITY;
    CvMTestStatusText(status, word.data(), &wc, sentence.data(), &sc);
    for (std::size_t i = QUORVANE_STATUS_WORD_CAPACITY; i < word.size(); ++i) EXPECT_EQ(word[i], kGuard);
    for (std::size_t i = QUORVANE_STATUS_SENTENCE_CAPACITY; i < sentence.size(); ++i) EXPECT_EQ(sentence[i], kGuard);
    // The terminator must lie within the capacity, because the strings returned below are read up
    // to it.
    EXPECT_NE(std::memchr(word.data(), '\0', wc), nullptr);
    EXPECT_NE(std::memchr(sentence.data(), '\0', sc), nullptr);
    return {word.data(), sentence.data()};
}

TEST(StatusText, EveryCodeHasItsWordAndAOneLineSentence) {
    std::set<std::string> sentences;
    for (const Code& c : kStatusWords) {
        const Texts t = StatusTexts(&c.Value);
        EXPECT_EQ(t.Word, c.Word) << c.Value;
        // A sentence that fits the capacity whole (not cut short: it is
        // shorter than the room), on one line, and not shared with another
        // code.
        EXPECT_GT(t.Sentence.size(), 5u) << c.Value;
        // Strictly less, because a text cut to capacity C keeps C - 1 characters: its size plus 1
        // equals C and fails here, while a whole text with room to spare passes.
        EXPECT_LT(t.Sentence.size() + 1, static_cast<std::size_t>(QUORVANE_STATUS_SENTENCE_CAPACITY)) << c.Value;
        EXPECT_EQ(t.Sentence.find('\n'), std::string::npos) << c.Value;
        EXPECT_NE(t.Sentence.back(), '.') << c.Value;
        // insert reports false in second when an earlier code already gave the same sentence.
        EXPECT_TRUE(sentences.insert(t.Sentence).second) << c.Value;
        EXPECT_LT(t.Word.size() + 1, static_cast<std::size_t>(QUORVANE_STATUS_WORD_CAPACITY)) << c.Value;
    }
}

TEST(StatusText, UnknownCodesAndNullStatusSayUnknown) {
    const Texts known = StatusTexts(&kStatusWords.back().Value);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int; its
    // negation would have a wider type and break the list's single element type.
    for (const int code : {-1, 9, 100, -2147483647 - 1, 2147483647}) {
        const Texts t = StatusTexts(&code);
        EXPECT_EQ(t.Word, "unknown") << code;
        EXPECT_FALSE(t.Sentence.empty()) << code;
        EXPECT_NE(t.Sentence, known.Sentence) << code;
    }
    // A null status pointer has to read as an unknown code, not as any code from the table.
    const Texts none = StatusTexts(nullptr);
    EXPECT_EQ(none.Word, "unknown");
}

TEST(StatusText, ShortCapacityCutsTheTextAndEndsIt) {
    const int status = QUORVANE_STATUS_BAD_ARGUMENT;
    const Texts full = StatusTexts(&status);
    // "bad_argument" has 12 characters and needs 13 bytes with its terminator, so capacities 1 to
    // 12 cut the word while 13 and 14 hold it whole. The 20-byte buffers leave guard bytes after
    // every capacity tried.
    for (int capacity = 0; capacity <= 14; ++capacity) {
        std::vector<char> word(20, kGuard), sentence(20, kGuard);
        CvMTestStatusText(&status, word.data(), &capacity, sentence.data(), &capacity);
        for (const auto* pair : {&word, &sentence}) {
            const std::string& whole = pair == &word ? full.Word : full.Sentence;
            const std::vector<char>& out = *pair;
            // With no room even for a terminator, the buffer must stay untouched.
            if (capacity == 0) {
                EXPECT_EQ(out[0], kGuard);
                continue;
            }
            // One byte goes to the terminator: capacity 4 keeps 3 characters of the word, "bad",
            // and puts the terminator at index 3.
            const std::size_t kept = std::min<std::size_t>(whole.size(), capacity - 1);
            EXPECT_EQ(std::string(out.data(), kept), whole.substr(0, kept)) << capacity;
            EXPECT_EQ(out[kept], '\0') << capacity;
            for (std::size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << capacity;
        }
    }
    // A negative capacity counts as no room, like 0, and the null sentence pointer beside it must
    // be accepted too.
    const int negative = -5;
    std::vector<char> word(4, kGuard);
    CvMTestStatusText(&status, word.data(), &negative, nullptr, &negative);
    EXPECT_EQ(word[0], kGuard);
}

TEST(StatusText, NullTextsLeaveTheOtherWritten) {
    const int status = QUORVANE_STATUS_CANCELLED, wc = QUORVANE_STATUS_WORD_CAPACITY;
    char word[QUORVANE_STATUS_WORD_CAPACITY] = {};
    // Leaving out a text may mean a null buffer with a null capacity, as here, or a null buffer
    // with a valid capacity, as in the second call.
    CvMTestStatusText(&status, word, &wc, nullptr, nullptr);
    EXPECT_STREQ(word, "cancelled");
    char sentence[QUORVANE_STATUS_SENTENCE_CAPACITY] = {};
    const int sc = QUORVANE_STATUS_SENTENCE_CAPACITY;
    CvMTestStatusText(&status, nullptr, &wc, sentence, &sc);
    EXPECT_EQ(StatusTexts(&status).Sentence, sentence);
}

TEST(MethodText, EveryCodeHasItsWord) {
    std::set<int> values;
    for (const Code& c : kMethodWords) {
        // Guards the table itself: with two equal codes, one word could not be told from the
        // other.
        EXPECT_TRUE(values.insert(c.Value).second) << "two methods share code " << c.Value;
        // The two extra bytes hold guards that show a write past the capacity.
        char word[QUORVANE_METHOD_WORD_CAPACITY + 2];
        std::memset(word, kGuard, sizeof word);
        const int capacity = QUORVANE_METHOD_WORD_CAPACITY;
        CvMTestMethodText(&c.Value, word, &capacity);
        EXPECT_STREQ(word, c.Word);
        EXPECT_EQ(word[QUORVANE_METHOD_WORD_CAPACITY], kGuard);
        EXPECT_EQ(word[QUORVANE_METHOD_WORD_CAPACITY + 1], kGuard);
    }
    for (const int code : {4, -2, 99}) {
        char word[QUORVANE_METHOD_WORD_CAPACITY];
        const int capacity = QUORVANE_METHOD_WORD_CAPACITY;
        CvMTestMethodText(&code, word, &capacity);
        EXPECT_STREQ(word, "unknown") << code;
    }
    char cut[8];
    std::memset(cut, kGuard, sizeof cut);
    // Capacity 4 leaves 3 characters of "permutation" plus the terminator at index 3, so index 4
    // is the first byte that must keep its guard.
    const int method = QUORVANE_METHOD_PERMUTATION, four = 4;
    CvMTestMethodText(&method, cut, &four);
    EXPECT_STREQ(cut, "per");
    EXPECT_EQ(cut[4], kGuard);
}

}  // namespace
