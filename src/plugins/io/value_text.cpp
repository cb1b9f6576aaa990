/*
 * Turns a VM value into text in the style of Python's str() and repr(). A TextWriter appends to
 * one string while it walks the value: value() writes the bare form, element() the form used
 * inside collections, and collection() hands over to a writer for the kind, which calls element()
 * for its members and so recurses. Each public call makes a fresh writer, so calls share no state.
 * float_text serves plain floats and both parts of complex numbers.
 */
#include "plugins/io/value_text.h"

#include <gmp.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/payloads.h"
#include "abi/value_ops.h"

namespace morvel::plugins::io {

namespace {

using abi::Tag;
using abi::Value;

// Deeper nesting than this prints as "..." so a hostile value cannot exhaust the stack.
constexpr size_t kMaxDepth = 200;

// Good for one text: take() moves the string out.
class TextWriter {
public:
    void value(Value v) {
        // Doubles are dealt with before the tag is read, as the switch has no case for them.
        if (abi::is_double(v)) {
            out_ += float_text(abi::double_value(v));
            return;
        }
        switch (abi::tag_of(v)) {
            case Tag::Int: out_ += fmt::format("{}", abi::small_int_value(v)); return;
            case Tag::Bool: out_ += abi::bool_value(v) ? "True" : "False"; return;
            case Tag::None: out_ += "None"; return;
            case Tag::Str: out_ += abi::vm_str(v)->text(); return;
            case Tag::BigInt: big_int(v); return;
            case Tag::Struct: out_ += fmt::format("<struct #{}>", abi::low32(v)); return;
            case Tag::Function: out_ += fmt::format("<function #{}>", abi::low32(v)); return;
            case Tag::Type: out_ += fmt::format("<type #{}>", abi::low32(v)); return;
            case Tag::List:
            case Tag::Tuple:
            case Tag::Dict:
            case Tag::Set: collection(v); return;
            case Tag::Bytes: bytes(v); return;
            case Tag::Boxed: boxed(v); return;
            case Tag::Enum:
            case Tag::Unused: break;
        }
        out_ += fmt::format("?\?\?({:#x})", v.bits);
    }

    // Strings are quoted here and bare in value(): it's becomes 'it\'s'. Backslashes are doubled
    // so that they differ from the ones added before quotes. Other kinds look the same in both
    // forms.
    void element(Value v) {
        const abi::StrPayload* text = abi::is_double(v) ? nullptr : abi::vm_str(v);
        if (text == nullptr) return value(v);
        out_ += '\'';
        for (char c : text->text()) {
            if (c == '\\') out_ += "\\\\";
            else if (c == '\'') out_ += "\\'";
            else out_ += c;
        }
        out_ += '\'';
    }

    std::string take() { return std::move(out_); }

private:
    void big_int(Value v) {
        const abi::BigIntPayload* number = abi::vm_bigint(v);
        char* digits = mpz_get_str(nullptr, 10, number);
        out_ += digits;
        // GMP allocated the digits with its current allocator, which a program can replace, so
        // they go back through the matching release function. The size passed includes the closing
        // NUL.
        void (*release)(void*, size_t) = nullptr;
        mp_get_memory_functions(nullptr, nullptr, &release);
        release(digits, std::char_traits<char>::length(digits) + 1);
    }

    void bytes(Value v) {
        out_ += "b'";
        for (uint8_t byte : abi::vm_bytes(v)->view()) {
            // Printable ASCII is kept and the rest becomes two hexadecimal digits: the bytes 41 0A
            // give b'A\x0a'.
            if (byte >= 0x20 && byte <= 0x7E) out_ += static_cast<char>(byte);
            else out_ += fmt::format("\\x{:02x}", byte);
        }
        out_ += '\'';
    }

    void boxed(Value v) {
        const abi::BoxedObject* box = abi::vm_boxed(v);
        switch (box->kind()) {
            case abi::BoxedKind::Module: out_ += fmt::format("<module '{}'>", box->get<abi::ModuleObject>()->name); return;
            case abi::BoxedKind::Meta: out_ += "<META>"; return;
            case abi::BoxedKind::PluginObject:
                out_ += fmt::format("<plugin object {:#x}>", box->get<abi::PluginObject>()->handle);
                return;
            case abi::BoxedKind::Complex: complex(*box->get<abi::ComplexNumber>()); return;
            // Type objects share the fallback text below.
            case abi::BoxedKind::TypeObject: break;
        }
        out_ += "<extended>";
    }

    void complex(const abi::ComplexNumber& number) {
        // The sign is written apart from the magnitude, because it doubles as the operator between
        // the parts: 1 and -2 give "(1.0-2.0j)".
        const std::string magnitude = float_text(std::fabs(number.imag));
        // signbit also catches -0.0, which a comparison with zero would miss; the sign of a NaN is
        // ignored.
        const bool negative = !std::isnan(number.imag) && std::signbit(number.imag);
        // Comparing bits singles out +0.0, so 0 and 2 give "2.0j", while a real part of -0.0 is
        // still written out.
        if (std::bit_cast<uint64_t>(number.real) == 0) {
            if (negative) out_ += '-';
            out_ += magnitude;
            out_ += 'j';
            return;
        }
        out_ += '(';
        out_ += float_text(number.real);
        out_ += negative ? '-' : '+';
        out_ += magnitude;
        out_ += "j)";
    }

    // A collection already being written (it holds itself) or nested too deep prints its
    // brackets around "...", as Python does for a list that contains itself.
    void collection(Value v) {
        const Tag tag = abi::tag_of(v);
        const char* open = tag == Tag::List ? "[" : tag == Tag::Tuple ? "(" : "{";
        const char* close = tag == Tag::List ? "]" : tag == Tag::Tuple ? ")" : "}";
        // Identity is the payload's address, so equal but separate collections are not confused.
        const void* identity = abi::payload_of<void>(v);
        // With 200 collections open, the next one inside is cut short.
        bool repeated = path_.size() >= kMaxDepth;
        for (const void* seen : path_) repeated = repeated || seen == identity;
        if (repeated) {
            out_ += std::string(open) + "..." + close;
            return;
        }
        // Pushed for the duration of this collection's own text and popped after it, so a list
        // that appears twice side by side is printed in full both times.
        path_.push_back(identity);
        if (tag == Tag::Tuple) tuple(v);
        else if (tag == Tag::Dict) dict(v);
        else members(v, tag, open, close);
        path_.pop_back();
    }

    // Members are read in place from the payload, so nothing is dropped here. A single member gets
    // a trailing comma, "(1,)", and an empty tuple is "()".
    void tuple(Value v) {
        const abi::TuplePayload* items = abi::vm_tuple(v);
        out_ += '(';
        for (size_t i = 0; i < items->length; ++i) {
            if (i > 0) out_ += ", ";
            element(items->items[i]);
        }
        out_ += items->length == 1 ? ",)" : ")";
    }

    // Lists and sets: the words a reader hands out are owned here and given back.
    void members(Value v, Tag tag, const char* open, const char* close) {
        auto read = tag == Tag::List ? abi::vm_list_items(v) : abi::vm_set_values(v);
        // A failed read handed out no items, so there is nothing to give back.
        if (!read.ok()) {
            out_ += std::string(open) + "..." + close;
            return;
        }
        const std::vector<Value> items = std::move(read).value();
        // Empty braces would read as a dict, hence the separate word.
        if (tag == Tag::Set && items.empty()) {
            out_ += "set()";
            return;
        }
        out_ += open;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_ += ", ";
            element(items[i]);
        }
        out_ += close;
        // Dropped after the last element() call, which still needs the items alive.
        for (Value item : items) abi::vm_drop(item);
    }

    // Keys and values come from two reads and are paired by index; if either fails or the lengths
    // differ, the content is replaced by dots.
    void dict(Value v) {
        auto keys = abi::vm_dict_keys(v);
        auto values = abi::vm_dict_values(v);
        if (keys.ok() && values.ok() && keys.value().size() == values.value().size()) {
            out_ += '{';
            for (size_t i = 0; i < keys.value().size(); ++i) {
                if (i > 0) out_ += ", ";
                element(keys.value()[i]);
                out_ += ": ";
                element(values.value()[i]);
            }
            out_ += '}';
        } else {
            out_ += "{...}";
        }
        // Runs on both branches, since one read may have succeeded and handed out its words when
        // the other failed.
        if (keys.ok()) for (Value key : keys.value()) abi::vm_drop(key);
        if (values.ok()) for (Value item : values.value()) abi::vm_drop(item);
    }

    std::string out_;
    // Payload addresses of the collections being written, outermost first.
    std::vector<const void*> path_;
};

}  // namespace

// Whole numbers below 1e16 get one decimal, so 3 gives "3.0". The rest take the shortest fixed
// form that reads back to the same double: 0.1 gives "0.1", and 1e16 gives its 17 digits without
// ".0".
std::string float_text(double x) {
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (std::isnan(x)) return "nan";
    if (std::trunc(x) == x && std::fabs(x) < 1e16) return fmt::format("{:.1f}", x);
    // The longest fixed forms of a double stay below 330 characters, reached by tiny values with
    // over 300 zeros after the point, so the conversion cannot run out of room.
    char digits[400];
    const auto written = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed);
    return std::string(digits, written.ptr);
}

std::string value_text(abi::Value value) {
    TextWriter writer;
    writer.value(value);
    return writer.take();
}

// The text the value would have as a member of a list.
std::string element_text(abi::Value value) {
    TextWriter writer;
    writer.element(value);
    return writer.take();
}

}  // namespace morvel::plugins::io
