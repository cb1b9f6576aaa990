// The constant pools of the two compilers. Each hands out the index of the first entry that
// matches a new constant and appends the constant otherwise; every entry owns one count of what
// its word refers to, taken over from the caller. The pools differ in their word type and in
// two matching rules, which are choices of the compilers, not accidents:
//   - the engine pool never matches a NaN, nor a Python object with another handle, so two NaN
//     literals, and two equal string literals (each its own Python str), take two entries;
//   - the standalone pool matches identical words (so NaN literals share one entry) and strings,
//     bytes, tuples and lists by content.
// Both match doubles by their bit pattern, so 0.0 and -0.0 keep their own entries.
#pragma once

#include "abi/value.h"
#include "values/value.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvel::compiler {

class EngineConstantPool {
public:
    EngineConstantPool() = default;
    EngineConstantPool(const EngineConstantPool&) = delete;
    EngineConstantPool& operator=(const EngineConstantPool&) = delete;
    ~EngineConstantPool() { clear(); }

    // Takes over the caller's count of `word`.
    uint32_t add(values::Value word);
    void clear();
    // Gives back the entries from `size` on.
    void truncate(size_t size);
    // The entries with their counts; the pool is left empty.
    std::vector<values::Value> take();
    const std::vector<values::Value>& words() const { return words_; }

private:
    std::vector<values::Value> words_;
    std::unordered_map<uint64_t, uint32_t> by_word_;  // entries matched by their identical word
    std::vector<uint32_t> numbers_;                    // big integers and complex numbers
};

class StandaloneConstantPool {
public:
    StandaloneConstantPool() = default;
    StandaloneConstantPool(const StandaloneConstantPool&) = delete;
    StandaloneConstantPool& operator=(const StandaloneConstantPool&) = delete;
    ~StandaloneConstantPool() { clear(); }

    // Takes over the caller's reference of `word`.
    uint32_t add(morvel::abi::Value word);
    void clear();
    void truncate(size_t size);
    std::vector<morvel::abi::Value> take();
    const std::vector<morvel::abi::Value>& words() const { return words_; }

private:
    std::vector<morvel::abi::Value> words_;
    std::unordered_map<uint64_t, uint32_t> by_word_;  // immediate words and doubles
    std::unordered_map<std::string, uint32_t> by_text_;  // strs and bytes: tag byte + content
    std::vector<uint32_t> structured_;                // tuples, lists, big integers, boxed words
};

}  // namespace morvel::compiler
