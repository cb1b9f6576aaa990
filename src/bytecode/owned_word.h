// The counts that code objects and their pattern records hold on their value words. A word kept
// in a constant pool, a default list or a pattern literal owns one count of what it refers to; it
// is taken when the word is copied in and given back exactly once when its holder goes.
#pragma once

#include "values/value.h"

#include <utility>

namespace morvel::compiler {

// Takes one more count for the word (a struct word in the thread's current registry).
void retain_word(values::Value word);

// Gives back one count: Python handles, big integers and complex numbers directly, a struct word
// through the thread's current registry. Without a current registry a struct word is left alone:
// its registry gives back its slots when it goes. A broken handle is an internal fault that this
// release cannot report; it is skipped so the remaining words are still given back.
void release_word(values::Value word);

// One word with its count: copying takes another count, destruction gives it back, moving hands
// it over and leaves nil behind.
class OwnedWord {
public:
    OwnedWord() = default;
    // Takes over a count the caller already holds.
    static OwnedWord adopt(values::Value word) {
        OwnedWord owned;
        owned.word_ = word;
        return owned;
    }
    OwnedWord(const OwnedWord& other) : word_(other.word_) { retain_word(word_); }
    OwnedWord(OwnedWord&& other) noexcept : word_(std::exchange(other.word_, values::Value::nil())) {}
    OwnedWord& operator=(OwnedWord other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~OwnedWord() { release_word(word_); }

    values::Value get() const { return word_; }
    // Gives up the count to the caller.
    [[nodiscard]] values::Value release() { return std::exchange(word_, values::Value::nil()); }

private:
    values::Value word_ = values::Value::nil();
};

}  // namespace morvel::compiler
