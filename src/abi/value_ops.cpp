// Clone, drop, equality and type names of plugin-side words.
#include "abi/value_ops.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "abi/block.h"
#include "abi/boxed.h"
#include "abi/payloads.h"

namespace morvel::abi {
namespace {

// Frees the payloads of counted words, compares words by content and names their types. When a
// count reaches zero, release_last_reference runs a loop over one stack of pending words:
// release_payload frees a single payload and queues the words it owned. Raw arrays are freed
// before destroy_payload ends the payload's life and frees its block. Equality recurses instead,
// with a depth bound, and holds read borrows on the lists it walks.
template <class Payload>
void destroy_payload(Value v) {
    Payload* payload = payload_of<Payload>(v);
    std::destroy_at(payload);
    free_block_memory(payload);
}

// Pushes words so that the first of them is dropped first.
void push_in_order(std::vector<Value>& pending, const Value* items, size_t count) {
    // For the items a, b, c the pushes are c, b, a, so pop_back yields a first. Testing i > 0 and
    // reading i - 1 keeps the unsigned index from wrapping when count is 0.
    for (size_t i = count; i > 0; --i) pending.push_back(items[i - 1]);
}

void release_boxed(Value v) {
    auto* box = payload_of<BoxedObject>(v);
    if (PluginObject* object = box->get<PluginObject>()) {
        if (object->ops.drop_object != nullptr) object->ops.drop_object(object->handle);
        // Must follow the callback: drop_object is code inside the library, and this reference may
        // be the last one keeping it loaded.
        object->ops.library.reset();
    } else if (ModuleObject* module = box->get<ModuleObject>()) {
        module->name.clear();
        module->attributes.clear();
        module->shared.reset();
    }
    destroy_payload<BoxedObject>(v);
}

// Releases the payload of a block whose last strong reference just went. The words it owned
// go onto `pending` instead of being dropped here, so deeply nested values cost no native
// stack.
void release_payload(Value v, std::vector<Value>& pending) {
    switch (tag_of(v)) {
        case Tag::BigInt:
            mpz_clear(payload_of<BigIntPayload>(v));
            free_block_memory(payload_of<BigIntPayload>(v));
            return;
        case Tag::Str:
            std::free(payload_of<StrPayload>(v)->data);
            destroy_payload<StrPayload>(v);
            return;
        case Tag::Bytes:
            std::free(payload_of<BytesPayload>(v)->data);
            destroy_payload<BytesPayload>(v);
            return;
        case Tag::List: {
            auto* list = payload_of<ListPayload>(v);
            size_t count = list->length;
            list->length = 0;
            // The items' references pass to pending here, so the array is freed below without
            // dropping its words.
            push_in_order(pending, list->items, count);
            std::free(list->items);
            destroy_payload<ListPayload>(v);
            return;
        }
        case Tag::Tuple: {
            auto* tuple = payload_of<TuplePayload>(v);
            push_in_order(pending, tuple->items, tuple->length);
            std::free(tuple->items);
            destroy_payload<TuplePayload>(v);
            return;
        }
        case Tag::Dict: {
            std::vector<DictEntry> entries = payload_of<DictPayload>(v)->table.take_entries();
            // The keys are all released here, before the first value is dropped, since the values
            // are just queued below.
            for (DictEntry& entry : entries) entry.key.reset();
            // A Value has no destructor, so the end of the entries vector gives back no
            // references; pending must take them over.
            for (size_t i = entries.size(); i > 0; --i) pending.push_back(entries[i - 1].value);
            destroy_payload<DictPayload>(v);
            return;
        }
        case Tag::Set: {
            std::vector<SetEntry> entries = payload_of<SetPayload>(v)->table.take_entries();
            for (SetEntry& entry : entries) entry.key.reset();
            destroy_payload<SetPayload>(v);
            return;
        }
        case Tag::Boxed:
            release_boxed(v);
            return;
        default:
            return;  // not a counted kind
    }
}

bool same_bytes(const void* a, const void* b, size_t length) {
    // The length test comes first because memcmp must not be given a null pointer, even for zero
    // bytes.
    return length == 0 || std::memcmp(a, b, length) == 0;
}

// Lists can hold themselves; past this depth two lists are reported unequal rather than
// recursing without bound.
constexpr int kMaxCompareDepth = 10000;

bool equal_at_depth(Value a, Value b, int depth);

// Both arrays must hold count items, so callers compare the lengths first. The first unequal pair
// ends the walk.
bool equal_items(const Value* a, const Value* b, size_t count, int depth) {
    for (size_t i = 0; i < count; ++i) {
        if (!equal_at_depth(a[i], b[i], depth + 1)) return false;
    }
    return true;
}

bool equal_at_depth(Value a, Value b, int depth) {
    // Settles identical words without reading their contents: a list that holds itself equals
    // itself, and so does a NaN with the same bits.
    if (a.bits == b.bits) return true;
    if (is_double(a) || is_double(b)) {
        // Needed beyond the bit test because 0.0 and -0.0 differ in bits yet are equal. A double
        // against a non-double is unequal, so 1.0 does not match the int 1.
        return is_double(a) && is_double(b) && double_value(a) == double_value(b);
    }
    if (tag_of(a) != tag_of(b)) return false;
    // The outermost pair has depth 0 and each level of items adds 1, so the cut comes at depth
    // 10001. Identical words and doubles are decided above and still compare correctly there.
    if (depth > kMaxCompareDepth) return false;
    switch (tag_of(a)) {
        case Tag::BigInt:
            return mpz_cmp(payload_of<BigIntPayload>(a), payload_of<BigIntPayload>(b)) == 0;
        case Tag::Str: {
            auto* x = payload_of<StrPayload>(a);
            auto* y = payload_of<StrPayload>(b);
            return x->length == y->length && same_bytes(x->data, y->data, x->length);
        }
        case Tag::Bytes: {
            auto* x = payload_of<BytesPayload>(a);
            auto* y = payload_of<BytesPayload>(b);
            return x->length == y->length && same_bytes(x->data, y->data, x->length);
        }
        case Tag::List: {
            auto* x = payload_of<ListPayload>(a);
            auto* y = payload_of<ListPayload>(b);
            // Both guards stay in scope until the items, nested ones included, have been compared.
            ReadBorrow borrow_x(x->borrow);
            ReadBorrow borrow_y(y->borrow);
            // Unreachable in correct use: a writer never calls out while it holds the counter.
            if (!borrow_x.ok() || !borrow_y.ok()) return false;
            return x->length == y->length && equal_items(x->items, y->items, x->length, depth);
        }
        case Tag::Tuple: {
            auto* x = payload_of<TuplePayload>(a);
            auto* y = payload_of<TuplePayload>(b);
            return x->length == y->length && equal_items(x->items, y->items, x->length, depth);
        }
        case Tag::Boxed: {
            const ComplexNumber* x = vm_complex_parts(a);
            const ComplexNumber* y = vm_complex_parts(b);
            // Boxed words without complex parts end up unequal here, having already failed the
            // test for identical words. Parts compare as doubles, so two separate objects with a
            // NaN part are unequal.
            return x != nullptr && y != nullptr && x->real == y->real && x->imag == y->imag;
        }
        default:
            return false;  // the words differ, and these kinds compare by word
    }
}

}  // namespace

// The strong count of v must already have reached zero; the count is not touched again for v
// itself, only for the words it owned.
void release_last_reference(Value v) {
    std::vector<Value> pending;
    release_payload(v, pending);
    // A released word's contents go on top of the stack, so they are dropped before its later
    // siblings. For [[a, b], c] the order is the inner list, a, b, then c.
    while (!pending.empty()) {
        Value next = pending.back();
        pending.pop_back();
        // is_counted comes first because the payload of a small word is no address. A word that
        // others still hold just loses one reference and keeps its contents.
        if (is_counted(next) && release_block(payload_of<void>(next))) release_payload(next, pending);
    }
}

bool vm_value_eq(Value a, Value b) { return equal_at_depth(a, b, 0); }

std::string_view vm_type_name(Value v) {
    if (is_double(v)) return "float";
    switch (tag_of(v)) {
        case Tag::Int: return "int";
        case Tag::Bool: return "bool";
        case Tag::None: return "NoneType";
        case Tag::Enum: return "enum";
        case Tag::Unused: return "unknown";
        case Tag::Struct: return "struct";
        // Big integers share the name of small ones, so the two representations look alike in
        // error texts.
        case Tag::BigInt: return "int";
        case Tag::Function: return "function";
        case Tag::Str: return "str";
        case Tag::List: return "list";
        case Tag::Dict: return "dict";
        case Tag::Tuple: return "tuple";
        case Tag::Set: return "set";
        case Tag::Bytes: return "bytes";
        case Tag::Type: return "type";
        case Tag::Boxed:
            switch (payload_of<const BoxedObject>(v)->kind()) {
                case BoxedKind::Module: return "module";
                case BoxedKind::TypeObject: return "type";
                case BoxedKind::Meta: return "meta";
                case BoxedKind::PluginObject: return "extended";
                case BoxedKind::Complex: return "complex";
            }
    }
    // Reached only for a boxed object whose kind is not listed above; the 16 values of the tag
    // field all have a case.
    return "unknown";
}

}  // namespace morvel::abi
