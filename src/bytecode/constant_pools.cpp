/*
 * Deduplicates constants while a compiler emits code, so that equal constants share one index.
 * Each pool keeps its entries in a vector, whose positions are the indexes handed out, beside
 * lookup tables that hold indexes into that vector. Words that can be matched by bits or by text
 * go through a hash map, and the rest are compared one by one. The tables must change together
 * with the vector, so clearing, truncating and taking reset them all.
 */
#include "bytecode/constant_pools.h"

#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "bytecode/owned_word.h"
#include "values/bigint.h"
#include "values/complex_block.h"

namespace morvel::compiler {

namespace {

// Compares by numeric value, because two equal big integers can sit in different blocks and so
// have different words. A big integer never matches a complex number.
bool same_number(values::Value a, values::Value b) {
    if (a.is_bigint() && b.is_bigint()) return values::integer_compare(a, b) == 0;
    if (a.is_complex() && b.is_complex()) {
        auto pa = values::complex_parts(a);
        auto pb = values::complex_parts(b);
        return pa.real == pb.real && pa.imag == pb.imag;
    }
    return false;
}

}  // namespace

uint32_t EngineConstantPool::add(values::Value word) {
    if (word.is_bigint() || word.is_complex()) {
        for (uint32_t index : numbers_) {
            if (same_number(words_[index], word)) {
                // The entry already holds its own count, so the one the caller handed over is
                // surplus and is given back.
                release_word(word);
                return index;
            }
        }
        numbers_.push_back(static_cast<uint32_t>(words_.size()));
        words_.push_back(word);
        return numbers_.back();
    }
    auto index = static_cast<uint32_t>(words_.size());
    // No NaN literal ever matches another; every other word matches only itself.
    if (word.bits != values::layout::kCanonicalNaN) {
        // The index is the position the word will get if it is new: with three entries, a new word
        // is mapped to 3 and then appended as the fourth.
        auto [found, inserted] = by_word_.emplace(word.bits, index);
        if (!inserted) {
            release_word(word);
            return found->second;
        }
    }
    words_.push_back(word);
    return index;
}

void EngineConstantPool::clear() {
    for (values::Value word : words_) release_word(word);
    words_.clear();
    by_word_.clear();
    numbers_.clear();
}

void EngineConstantPool::truncate(size_t size) {
    if (size >= words_.size()) return;
    // Copying the words leaves their counts alone, so the kept entries carry theirs through add().
    // Cutting five entries to three releases entries 3 and 4 and adds 0 to 2 again, which rebuilds
    // the lookup tables without the dropped indexes.
    std::vector<values::Value> kept(words_.begin(), words_.begin() + static_cast<ptrdiff_t>(size));
    for (size_t i = size; i < words_.size(); ++i) release_word(words_[i]);
    words_.clear();
    by_word_.clear();
    numbers_.clear();
    for (values::Value word : kept) add(word);  // every kept entry stays at its index
}

std::vector<values::Value> EngineConstantPool::take() {
    std::vector<values::Value> taken = std::move(words_);
    // The counts now belong to the caller; with the vector empty, a later clear() or the
    // destructor releases nothing.
    words_.clear();
    by_word_.clear();
    numbers_.clear();
    return taken;
}

namespace {

// The leading tag byte keeps a str and a bytes constant with the same content apart in the one
// map.
std::string text_key(morvel::abi::Value word) {
    std::string key(1, static_cast<char>(morvel::abi::tag_of(word)));
    if (const auto* str = morvel::abi::vm_str(word)) {
        key += str->text();
    } else if (const auto* bytes = morvel::abi::vm_bytes(word)) {
        key.append(reinterpret_cast<const char*>(bytes->data), bytes->length);
    }
    return key;
}

}  // namespace

uint32_t StandaloneConstantPool::add(morvel::abi::Value word) {
    auto index = static_cast<uint32_t>(words_.size());
    if (!morvel::abi::is_counted(word)) {
        auto [found, inserted] = by_word_.emplace(word.bits, index);
        if (!inserted) return found->second;
        words_.push_back(word);
        return index;
    }
    morvel::abi::Tag tag = morvel::abi::tag_of(word);
    if (tag == morvel::abi::Tag::Str || tag == morvel::abi::Tag::Bytes) {
        auto [found, inserted] = by_text_.emplace(text_key(word), index);
        if (!inserted) {
            morvel::abi::vm_drop(word);
            return found->second;
        }
        words_.push_back(word);
        return index;
    }
    // These words have no hash key here, so each new one is compared with the earlier structured
    // entries in turn.
    for (uint32_t entry : structured_) {
        if (morvel::abi::vm_value_eq(words_[entry], word)) {
            morvel::abi::vm_drop(word);
            return entry;
        }
    }
    structured_.push_back(index);
    words_.push_back(word);
    return index;
}

void StandaloneConstantPool::clear() {
    for (morvel::abi::Value word : words_) morvel::abi::vm_drop(word);
    words_.clear();
    by_word_.clear();
    by_text_.clear();
    structured_.clear();
}

void StandaloneConstantPool::truncate(size_t size) {
    if (size >= words_.size()) return;
    std::vector<morvel::abi::Value> kept(words_.begin(), words_.begin() + static_cast<ptrdiff_t>(size));
    for (size_t i = size; i < words_.size(); ++i) morvel::abi::vm_drop(words_[i]);
    words_.clear();
    by_word_.clear();
    by_text_.clear();
    structured_.clear();
    for (morvel::abi::Value word : kept) add(word);  // every kept entry stays at its index
}

std::vector<morvel::abi::Value> StandaloneConstantPool::take() {
    std::vector<morvel::abi::Value> taken = std::move(words_);
    words_.clear();
    by_word_.clear();
    by_text_.clear();
    structured_.clear();
    return taken;
}

}  // namespace morvel::compiler
