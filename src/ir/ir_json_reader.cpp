// The default-form reader. Each reading step skips whitespace, looks at the next byte and
// either reads its kind of value or fails. Errors about the shape of a value are made without
// a position; the innermost scalar, container or record read they pass through stamps the
// cursor's position on them, so a message points just past what was read. The node envelope
// and the Dict entry check stamp nothing.
#include "ir/ir_json_reader.h"

#include "ir/debug_format.h"
#include "ir/integer_text.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace morvel::ir {

// Parses the default JSON form straight into an IR tree by recursive descent, without building a
// JSON tree in between. A cursor over the text and a nesting budget are the shared state.
// read_ir_node takes the kind name from the envelope, read_content picks the reading for that
// kind, and nested nodes return to read_ir_node. The object kinds share one template driven by
// small record types that list their members. Results carry either a value or an error, the first
// error ends the reading, and the position is filled in on the way out when it was not known where
// the error was made.
std::string JsonReadError::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

namespace {

template <class T>
using ReadResult = Result<T, JsonReadError>;
using Failed = Err<JsonReadError>;

// The kind depends on how the literal was written as well as on its value: 2 is Unsigned, -2 is
// Signed, and 2.0, 2e0 and -0 are Double. The integer reads rely on this to refuse doubles.
enum class NumberKind : uint8_t { Unsigned, Signed, Double };

// Only the member that belongs to kind holds the number; the others stay zero. Signed is used for
// negative integers alone, so read_unsigned can refuse it without looking at the value.
struct Number {
    NumberKind kind = NumberKind::Unsigned;
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double double_value = 0.0;
};

std::string concat_text(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

// A plain comparison gives the same answer in any locale and also holds for negative char values,
// which std::isdigit does not accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits in plain notation, with ".0" when there is no point.
std::string plain_double_text(double value) {
    // Fixed notation can be long: the largest doubles take 309 digits and the smallest need over
    // 320 characters of zeros and digits. 400 leaves room for both and the sign, so the error code
    // is not examined.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, static_cast<size_t>(end - buffer));
    // A whole value comes out of to_chars as "1", which would look like an integer in a message,
    // so it is shown as "1.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string describe_number(const Number& number) {
    switch (number.kind) {
        case NumberKind::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
        case NumberKind::Signed: return "integer `" + std::to_string(number.signed_value) + "`";
        case NumberKind::Double: return "floating point `" + plain_double_text(number.double_value) + "`";
    }
    return {};
}

// A string quoted for a message, escaped as the IR's debug text escapes it.
std::string describe_string(std::string_view text) {
    std::string out = "string ";
    append_debug_quoted(out, text);
    return out;
}

// Lists names in their array order, each in back quotes, so two names a and b give: one of `a`,
// `b`.
template <size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
    std::string list = "one of ";
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) list += ", ";
        list += '`';
        list += names[i];
        list += '`';
    }
    return list;
}

// Leaves the position empty on purpose, so that stamped can fill it in later, when the enclosing
// value has been read.
JsonReadError shape_error(std::string message) { return JsonReadError{std::move(message), std::nullopt}; }

// Builds texts such as "invalid type: map, expected a string".
JsonReadError invalid_type(std::string_view found, std::string_view expected) {
    return shape_error(concat_text({"invalid type: ", found, ", expected ", expected}));
}

JsonReadError unknown_variant(std::string_view name, const std::string& list) {
    return shape_error(concat_text({"unknown variant `", name, "`, expected ", list}));
}

class IrJsonReader {
public:
    explicit IrJsonReader(std::string_view text) : text_(text) {}

    ReadResult<IR> document() {
        IR root;
        MORVEL_TRY_ASSIGN(root, read_ir_node());
        // Whitespace after the root is accepted, but any other byte is an error, so a text holds
        // exactly one node.
        if (skip_whitespace()) return peek_error("trailing characters");
        return root;
    }

    // ---- positions and errors ----

    JsonPosition position_at(size_t consumed) const {
        // Lines and columns are not tracked while reading. They are recounted from the start of
        // the text, which costs time in proportion to the cursor but happens only when an error is
        // made.
        JsonPosition position;
        for (size_t i = 0; i < consumed; ++i) {
            if (text_[i] == '\n') {
                ++position.line;
                // The line feed itself resets the column, so the first byte of a line is at column
                // 1. Columns count bytes, so a two-byte UTF-8 character moves the column by two.
                position.column = 0;
            } else {
                ++position.column;
            }
        }
        return position;
    }
    // At the byte the cursor stands on (the last byte at the end of the text).
    Failed peek_error(std::string message) const {
        // The byte under the cursor has not been consumed, so one is added to include it. At the
        // end of the text there is no such byte, and the minimum keeps position_at from reading
        // past the end.
        return err(JsonReadError{std::move(message), position_at(std::min(pos_ + 1, text_.size()))});
    }
    // At the last byte consumed.
    Failed consumed_error(std::string message) const {
        return err(JsonReadError{std::move(message), position_at(pos_)});
    }
    Failed stamped(JsonReadError error) const {
        // A position that is already set is kept, so the innermost stamp wins and the enclosing
        // containers do not move it outward.
        if (!error.position) error.position = position_at(pos_);
        return err(std::move(error));
    }

    // ---- bytes ----

    // The next byte that is not whitespace, left unread; nothing at the end of the text.
    std::optional<char> skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // These four are the only bytes JSON treats as whitespace; anything else is returned
            // for the caller to judge.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
            ++pos_;
        }
        return std::nullopt;
    }

    ReadResult<void> enter_container() {
        // The budget is lowered before the test, so a budget of 4 would allow three containers
        // open at once and refuse the fourth. A refusal does not give the unit back, which does no
        // harm because the error ends the whole reading.
        if (--budget_ == 0) return peek_error("recursion limit exceeded");
        ++pos_;
        return {};
    }
    // Returns the unit taken by enter_container. Each successful path has to pair the two, or
    // siblings would use up the budget as if they were nested.
    void leave_container() { ++budget_; }

    // ---- scalars ----

    // The rest of true, false or null after its first byte.
    ReadResult<void> read_ident(std::string_view word) {
        // The caller has already looked at the first byte to choose the word, so it is stepped
        // over without a second check.
        ++pos_;
        for (char expected : word.substr(1)) {
            if (pos_ >= text_.size()) return consumed_error("EOF while parsing a value");
            // The byte is consumed before it is compared, so the message points at the wrong byte
            // itself. What follows the word is not looked at here: in nullx the x is refused by
            // whoever reads the next separator.
            if (text_[pos_++] != expected) return consumed_error("expected ident");
        }
        return {};
    }

    ReadResult<uint32_t> read_hex4() {
        // The cursor does not go beyond the size, so the subtraction cannot wrap. With fewer than
        // four bytes left it moves to the end, which makes the error point there.
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return consumed_error("EOF while parsing a string");
        }
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return consumed_error("invalid escape");
            }
            // Four digits fill 16 bits at most. For 00e9 the value runs 0, 0, 14, 233.
            value = value * 16 + digit;
        }
        return value;
    }

    // Picks the length by range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // otherwise four. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates must be
    // combined or refused beforehand, as read_unicode_escape does, since they would fall into the
    // three-byte case.
    static void append_utf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Runs with the backslash and the u already consumed. It reads one escape, or two when the
    // first is the high half of a surrogate pair, and appends one code point.
    ReadResult<void> read_unicode_escape(std::string& out) {
        uint32_t code = 0;
        MORVEL_TRY_ASSIGN(code, read_hex4());
        // A low half cannot come first, so it is refused before the test for a high half.
        if (code >= 0xDC00 && code <= 0xDFFF) return consumed_error("lone leading surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
            // Catches both the end of the text and a lone backslash as its last byte. After this
            // test a backslash under the cursor has a byte behind it, so the next line may look at
            // pos_ + 1.
            if (pos_ >= text_.size() || (text_[pos_] == '\\' && pos_ + 1 >= text_.size())) {
                pos_ = text_.size();
                return consumed_error("EOF while parsing a string");
            }
            if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return peek_error("unexpected end of hex escape");
            pos_ += 2;
            uint32_t low = 0;
            MORVEL_TRY_ASSIGN(low, read_hex4());
            if (low < 0xDC00 || low > 0xDFFF) return consumed_error("lone leading surrogate in hex escape");
            // Each half gives ten bits, counted from 0x10000. For D83D and DE00 that is 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return {};
    }

    // A string whose opening quote is the next byte.
    ReadResult<std::string> read_string_token() {
        // Steps over the opening quote without checking it, so callers must have seen it. The loop
        // then returns the decoded text and leaves the cursor after the closing quote.
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) return consumed_error("EOF while parsing a string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c == '\\') {
                if (pos_ >= text_.size()) return consumed_error("EOF while parsing a string");
                const char escape = text_[pos_++];
                switch (escape) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    // This is the one escape that can fail after its letter and can read beyond
                    // its own digits, so it has its own method and passes its error up.
                    case 'u': MORVEL_TRY(read_unicode_escape(out)); break;
                    default: return consumed_error("invalid escape");
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                // JSON wants control characters escaped inside strings. The cast in the test
                // matters where char is signed, since the bytes of non-ASCII characters would
                // otherwise be negative and count as below 0x20.
                return consumed_error("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                // Other bytes are copied as they stand, so multi-byte characters pass through one
                // byte at a time without being decoded.
                out.push_back(c);
            }
        }
    }

    // A number whose first byte (minus or digit) is next.
    ReadResult<Number> read_number_token() {
        // The start is kept because read_double needs the whole literal, sign included, if the
        // integer path does not fit.
        const size_t start = pos_;
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return peek_error("invalid number");
        if (text_[pos_] == '0') {
            ++pos_;
            // A leading zero must stand alone before the point or exponent: 0 and 0.5 are read, 01
            // is refused.
            if (pos_ < text_.size() && is_digit(text_[pos_])) return peek_error("invalid number");
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        const size_t integer_end = pos_;
        // A point or an exponent turns this off, even if the value is whole. 1.0 and 1e2 are
        // therefore doubles and do not pass as an Int.
        bool integral = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return peek_error("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return peek_error("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        // The integer digits without the sign. In -12.5 the start is 0 and integer_end is 3, so
        // this is "12"; it is used only when the literal turned out to be integral.
        const std::string_view digits = text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
        Number number;
        if (integral) {
            uint64_t magnitude = 0;
            // Digits beyond the unsigned 64-bit range make from_chars report an error. The literal
            // then falls through to read_double, so 18446744073709551616 is read as a double near
            // 1.8e19.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            if (ec == std::errc()) {
                // 2 to the power 63 is the magnitude of the smallest signed value, one more than
                // that of the largest, so -9223372036854775808 still counts as Signed.
                constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
                if (!negative) {
                    number.kind = NumberKind::Unsigned;
                    number.unsigned_value = magnitude;
                    return number;
                }
                // -0 and negatives beyond the signed range are doubles.
                if (magnitude != 0 && magnitude <= kSignedLimit) {
                    number.kind = NumberKind::Signed;
                    // The negation is done in unsigned arithmetic, where it wraps by definition.
                    // For 5 it gives 2^64 - 5, which converts to -5, and for 2^63 it gives the
                    // smallest int64 value, which negating a signed number could not reach without
                    // overflow.
                    number.signed_value = static_cast<int64_t>(0 - magnitude);
                    return number;
                }
            }
        }
        return read_double(text_.substr(start, pos_ - start));
    }

    // Takes a literal whose syntax has been checked. from_chars accepts the leading minus and the
    // exponent and does not depend on the locale.
    ReadResult<Number> read_double(std::string_view literal) {
        Number number;
        number.kind = NumberKind::Double;
        auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), number.double_value);
        if (ec == std::errc::result_out_of_range) {
            // from_chars reports too large and too small with the same code and leaves the value
            // alone, so the size is worked out from the text. 1e400 is an error, while 1e-400
            // becomes 0.0 and -1e-400 becomes -0.0.
            if (magnitude_at_least_one(literal)) return consumed_error("number out of range");
            number.double_value = literal[0] == '-' ? -0.0 : 0.0;
        }
        return number;
    }

    // Whether the decimal exponent of the first significant digit is not negative: decides
    // between overflow and underflow of a literal that no double holds.
    static bool magnitude_at_least_one(std::string_view literal) {
        // Finds the power of ten of the first nonzero digit and adds the written exponent. For
        // 123e-400 the first digit stands at power 2, and 2 - 400 is negative, so it is an
        // underflow.
        size_t i = literal[0] == '-' ? 1 : 0;
        int64_t first_power = 0;
        bool found = false;
        int64_t integer_digits = 0;
        while (i < literal.size() && is_digit(literal[i])) {
            if (!found && literal[i] != '0') {
                found = true;
                // Stores minus the index of the digit for now, because the number of integer
                // digits is known only after the loop. With the count less one added, index 0 of
                // three digits becomes power 2.
                first_power = -integer_digits;
            }
            ++integer_digits;
            ++i;
        }
        if (found) first_power += integer_digits - 1;
        if (i < literal.size() && literal[i] == '.') {
            ++i;
            int64_t place = 0;
            while (i < literal.size() && is_digit(literal[i])) {
                // The first place after the point is -1, so in 0.004 the 4 sets first_power to -3.
                // Places are counted even after the digit is found, which changes nothing further.
                --place;
                if (!found && literal[i] != '0') {
                    found = true;
                    first_power = place;
                }
                ++i;
            }
        }
        int64_t exponent = 0;
        if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
            ++i;
            bool negative = false;
            if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
            // The cap keeps a very long exponent from overflowing the integer: the value before
            // the minimum stays near ten billion at most, and the sign is applied afterwards.
            for (; i < literal.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
            if (negative) exponent = -exponent;
        }
        // A literal of zeros alone has no significant digit and counts as not large, whatever its
        // exponent.
        return found && first_power + exponent >= 0;
    }

    // What the value at the cursor is, for an "invalid type" message; scalars are read, an
    // array or object is only looked at.
    ReadResult<std::string> describe_found() {
        // Scalars are consumed so that the type error stamped afterwards lies just past them. A
        // malformed scalar returns its own syntax error instead, which type_mismatch passes on in
        // place of the type error.
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        switch (*next) {
            case 'n': MORVEL_TRY(read_ident("null")); return std::string("unit value");
            case 't': MORVEL_TRY(read_ident("true")); return std::string("boolean `true`");
            case 'f': MORVEL_TRY(read_ident("false")); return std::string("boolean `false`");
            case '"': {
                std::string text;
                MORVEL_TRY_ASSIGN(text, read_string_token());
                return describe_string(text);
            }
            // The bracket stays unread, so a mismatch on an array or object is reported just
            // before it and its contents are not checked.
            case '[': return std::string("sequence");
            case '{': return std::string("map");
            default:
                if (*next == '-' || is_digit(*next)) {
                    Number number;
                    MORVEL_TRY_ASSIGN(number, read_number_token());
                    return describe_number(number);
                }
                return peek_error("expected value");
        }
    }

    // Makes the error for a value of the wrong kind. For true where a string is wanted it says:
    // invalid type: boolean `true`, expected a string.
    Failed type_mismatch(std::string_view expected) {
        auto described = describe_found();
        if (!described.ok()) return err(std::move(described).error());
        return stamped(invalid_type(described.value(), expected));
    }

    ReadResult<Number> read_number(std::string_view expected) {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        // Only the first byte decides. A string holding digits is a type mismatch and is not
        // converted to a number.
        if (*next != '-' && !is_digit(*next)) return type_mismatch(expected);
        return read_number_token();
    }

    // An integer step: a double is the wrong type, an integer outside [low, high] the wrong value.
    ReadResult<int64_t> read_signed(std::string_view expected) {
        Number number;
        MORVEL_TRY_ASSIGN(number, read_number(expected));
        switch (number.kind) {
            // No range test is needed, since the token reader makes a Signed number only when it
            // fits.
            case NumberKind::Signed: return number.signed_value;
            case NumberKind::Unsigned:
                // Both sides are compared as unsigned, so the cast below is reached only for
                // values that fit. 9223372036854775808 leaves the switch and becomes an invalid
                // value rather than an invalid type.
                if (number.unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                    return static_cast<int64_t>(number.unsigned_value);
                break;
            // Whole doubles are refused too: 1.0 gives "invalid type: floating point `1.0`,
            // expected i64".
            case NumberKind::Double: return stamped(invalid_type(describe_number(number), expected));
        }
        return stamped(shape_error(concat_text({"invalid value: ", describe_number(number), ", expected ", expected})));
    }

    // The bound is inclusive: 255 for one byte of a Bytes node, UINT64_MAX where any unsigned
    // 64-bit number will do.
    ReadResult<uint64_t> read_unsigned(std::string_view expected, uint64_t high) {
        Number number;
        MORVEL_TRY_ASSIGN(number, read_number(expected));
        if (number.kind == NumberKind::Double) return stamped(invalid_type(describe_number(number), expected));
        // A negative integer has kind Signed and goes on to the invalid value message, while -0 is
        // a double and has already failed above as a wrong type.
        if (number.kind == NumberKind::Unsigned && number.unsigned_value <= high) return number.unsigned_value;
        return stamped(shape_error(concat_text({"invalid value: ", describe_number(number), ", expected ", expected})));
    }

    // Accepts integers as well, so {"Float":1} is read as 1.0. Integers beyond 2^53 may be rounded
    // by the conversion.
    ReadResult<double> read_f64() {
        Number number;
        MORVEL_TRY_ASSIGN(number, read_number("f64"));
        switch (number.kind) {
            case NumberKind::Unsigned: return static_cast<double>(number.unsigned_value);
            case NumberKind::Signed: return static_cast<double>(number.signed_value);
            case NumberKind::Double: break;
        }
        return number.double_value;
    }

    ReadResult<bool> read_bool() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        if (*next == 't') {
            MORVEL_TRY(read_ident("true"));
            return true;
        }
        if (*next == 'f') {
            MORVEL_TRY(read_ident("false"));
            return false;
        }
        return type_mismatch("a boolean");
    }
    // Reads the null that stands for empty content, as in {"None":null}.
    ReadResult<void> read_unit() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        if (*next == 'n') return read_ident("null");
        return type_mismatch("unit");
    }

    ReadResult<std::string> read_string() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        if (*next == '"') return read_string_token();
        return type_mismatch("a string");
    }

    ReadResult<std::optional<std::string>> read_optional_string() {
        const std::optional<char> next = skip_whitespace();
        // At the end of the text the optional is empty and compares unequal to 'n', so read_string
        // below makes the end-of-text error.
        if (next == 'n') {
            MORVEL_TRY(read_ident("null"));
            return std::optional<std::string>();
        }
        std::string text;
        MORVEL_TRY_ASSIGN(text, read_string());
        return std::optional<std::string>(std::move(text));
    }

    // ---- arrays and objects ----

    // Steps over the separator before the next item of an array or object: true with the
    // cursor on the item, false at the closing `close` (left for the end of the container).
    ReadResult<bool> next_item(bool& first, char close, const char* eof_text, const char* expected_text) {
        // The caller owns `first`, starts it as true for each container and passes it to every
        // call. It separates the start, where no comma is due, from later items, where one is
        // required.
        std::optional<char> next = skip_whitespace();
        if (!next) return peek_error(eof_text);
        if (*next == close) return false;
        if (*next == ',' && !first) {
            ++pos_;
            next = skip_whitespace();
        } else if (first) {
            // A comma straight after the opening bracket also lands here. The cursor stays on it
            // and the reader of the item refuses it, so [,1] fails without a test of its own.
            first = false;
        } else {
            return peek_error(expected_text);
        }
        if (!next) return peek_error("EOF while parsing a value");
        // A closing bracket after a comma, as in [1,], is an error; one without a comma was
        // already accepted above as the normal end.
        if (*next == close) return peek_error("trailing comma");
        return true;
    }

    // Moves to the next element of an array: true with the cursor on it, false at the closing
    // bracket.
    ReadResult<bool> next_element(bool& first) {
        return next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`");
    }

    // Consumes the closing bracket that next_element left unread. Bodies with a fixed number of
    // items stop without asking for more, so a surplus item is found here.
    ReadResult<void> end_array() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a list");
        if (*next == ']') {
            ++pos_;
            return {};
        }
        if (*next == ',') {
            ++pos_;
            // Looks past the comma to tell [1,] after the last wanted item, a trailing comma, from
            // a real extra item, which is reported as trailing characters.
            if (skip_whitespace() == ']') return peek_error("trailing comma");
        }
        return peek_error("trailing characters");
    }

    // An array read by `body` (which takes its elements with next_element); anything else is
    // the wrong type, named by `expected`.
    template <class T, class Body>
    ReadResult<T> read_array(std::string_view expected, Body&& body) {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        if (*next != '[') return type_mismatch(expected);
        return array_from_bracket<T>(body);
    }

    // Expects the cursor on the opening bracket. The body reads the items and returns the value;
    // this frame handles the budget, the closing bracket and the stamping of errors.
    template <class T, class Body>
    ReadResult<T> array_from_bracket(Body&& body) {
        MORVEL_TRY(enter_container());
        ReadResult<T> read = body();
        leave_container();
        // Runs even if the body failed, because it may step over the closing bracket before the
        // error is stamped. For a Ref given as ["x"] the "invalid length" error then points at the
        // bracket that ended the array too early.
        ReadResult<void> end = end_array();
        // The error of the body comes first; one from the closing is returned only when the body
        // succeeded. The order of these two tests decides which message the user sees.
        if (!read.ok()) return stamped(std::move(read).error());
        if (!end.ok()) return err(std::move(end).error());
        return read;
    }

    // Moves to the next member of an object: its key with the cursor after it, or nothing at
    // the closing brace (left for the end of the object).
    ReadResult<std::optional<std::string>> next_key(bool& first) {
        bool more = false;
        MORVEL_TRY_ASSIGN(more, next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`"));
        if (!more) return std::optional<std::string>();
        // next_item returned true, so the cursor is on a byte of the text and can be read without
        // a size check.
        if (text_[pos_] != '"') return peek_error("key must be a string");
        std::string key;
        MORVEL_TRY_ASSIGN(key, read_string_token());
        return std::optional<std::string>(std::move(key));
    }

    // Kept apart from next_key so that read_record_content can report a duplicate member before it
    // looks at the colon.
    ReadResult<void> object_colon() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing an object");
        if (*next != ':') return peek_error("expected `:`");
        ++pos_;
        return {};
    }

    // After a body that succeeded the cursor is already on the brace, because next_key returned
    // nothing there. The other outcomes follow a failed body, whose own error is then returned
    // instead.
    ReadResult<void> end_object() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing an object");
        if (*next == '}') {
            ++pos_;
            return {};
        }
        if (*next == ',') return peek_error("trailing comma");
        return peek_error("trailing characters");
    }

    template <class T, class Body>
    ReadResult<T> object_from_brace(Body&& body) {
        MORVEL_TRY(enter_container());
        ReadResult<T> read = body();
        leave_container();
        // As with arrays, the end is tried before the error of the body is stamped, so "missing
        // field" points at the closing brace, which is known only once every member has been seen.
        ReadResult<void> end = end_object();
        if (!read.ok()) return stamped(std::move(read).error());
        if (!end.ok()) return err(std::move(end).error());
        return read;
    }

    // Skips one well-formed value of any depth without spending the budget: values of
    // unknown members are not part of the tree.
    ReadResult<void> skip_value() {
        // Holds the opening bracket of each container still unfinished. It grows on the heap, so
        // deep nesting in an ignored member does not use the native stack.
        std::vector<char> open;
        // Switches between expecting a value and expecting a comma or closing bracket. For
        // [1,{"a":2}] the stack goes from [ to [{ and back to [, and the method returns when it is
        // empty.
        bool want_value = true;
        while (true) {
            if (want_value) {
                const std::optional<char> next = skip_whitespace();
                if (!next) return peek_error("EOF while parsing a value");
                want_value = false;
                switch (*next) {
                    case 'n': MORVEL_TRY(read_ident("null")); break;
                    case 't': MORVEL_TRY(read_ident("true")); break;
                    case 'f': MORVEL_TRY(read_ident("false")); break;
                    case '"': MORVEL_TRY(read_string_token()); break;
                    case '[':
                        ++pos_;
                        // Empty containers are closed on the spot and not pushed. Once a bracket
                        // has been pushed a value must follow, so [,1] fails with "expected
                        // value".
                        if (skip_whitespace() == ']') {
                            ++pos_;
                        } else {
                            open.push_back('[');
                            want_value = true;
                        }
                        break;
                    case '{':
                        ++pos_;
                        if (skip_whitespace() == '}') {
                            ++pos_;
                        } else {
                            open.push_back('{');
                            // The first key and its colon are consumed here and later ones after
                            // each comma, so the loop itself sees nothing but values and
                            // separators.
                            MORVEL_TRY(skip_member_key());
                            want_value = true;
                        }
                        break;
                    default:
                        if (*next != '-' && !is_digit(*next)) return peek_error("expected value");
                        MORVEL_TRY(read_number_token());
                }
                continue;
            }
            // With nothing open, the value just read was the outermost one. The cursor stands
            // right after it and the separator is left to the caller.
            if (open.empty()) return {};
            const std::optional<char> next = skip_whitespace();
            const char closing = open.back() == '[' ? ']' : '}';
            if (!next) return peek_error(closing == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*next == closing) {
                ++pos_;
                open.pop_back();
            } else if (*next == ',') {
                ++pos_;
                const std::optional<char> after = skip_whitespace();
                // Both sides must be the same bracket kind to count as a trailing comma. In [1,}
                // the brace goes on to the value step and fails there.
                if (after == closing) return peek_error("trailing comma");
                if (closing == '}') MORVEL_TRY(skip_member_key());
                want_value = true;
            } else {
                return peek_error(closing == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
        }
    }

    ReadResult<void> skip_member_key() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        if (*next != '"') return peek_error("key must be a string");
        // The key is decoded and dropped, so a bad escape in it is still an error, while repeated
        // keys inside a skipped object are not noticed.
        MORVEL_TRY(read_string_token());
        return object_colon();
    }

    // ---- names of kinds, operator codes and broadcast types ----

    template <class T, size_t N>
    ReadResult<T> read_name(const std::array<std::string_view, N>& names, std::optional<T> (*lookup)(std::string_view)) {
        // The cursor must be on the opening quote. The lookup decides whether the name is known;
        // the array serves the message alone, so the two have to describe the same set of names.
        std::string name;
        MORVEL_TRY_ASSIGN(name, read_string_token());
        if (std::optional<T> found = lookup(name)) return *found;
        // Stamped here, after the closing quote of the name, because the node envelope around it
        // adds no position.
        return stamped(unknown_variant(name, one_of(names)));
    }

    // A unit name: a string, or an object whose one member is the name with null content.
    template <class T, size_t N>
    ReadResult<T> read_unit_name(const std::array<std::string_view, N>& names, std::optional<T> (*lookup)(std::string_view)) {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing a value");
        // The bare string is the form the writer produces. The object form, the name with null as
        // its content, is also read and gives the same value.
        if (*next == '"') return read_name(names, lookup);
        if (*next != '{') return peek_error("expected value");
        MORVEL_TRY(enter_container());
        T value{};
        MORVEL_TRY_ASSIGN(value, read_envelope_key(names, lookup));
        MORVEL_TRY(object_colon());
        MORVEL_TRY(read_unit());
        // Comes before the closing brace is read, as in read_ir_node, so the budget is level again
        // when this succeeds.
        leave_container();
        MORVEL_TRY(close_envelope());
        return value;
    }

    template <class T, size_t N>
    ReadResult<T> read_envelope_key(const std::array<std::string_view, N>& names, std::optional<T> (*lookup)(std::string_view)) {
        const std::optional<char> next = skip_whitespace();
        if (!next) return peek_error("EOF while parsing an object");
        // An empty object names no kind, so it is refused here instead of being treated as an
        // object without members.
        if (*next == '}') return peek_error("expected value");
        if (*next != '"') return peek_error("key must be a string");
        return read_name(names, lookup);
    }

    // The closing brace of a single-member object; a byte other than it is reported at the
    // column before it.
    ReadResult<void> close_envelope() {
        const std::optional<char> next = skip_whitespace();
        if (!next) return consumed_error("EOF while parsing an object");
        // A second member ends up here as well: in {"Int":1,"x":2} the comma is not the brace, so
        // a node has exactly one tag.
        if (*next != '}') return consumed_error("expected value");
        ++pos_;
        return {};
    }

    // ---- nodes ----

    ReadResult<IR> read_ir_node();
    ReadResult<IR> read_content(IRKind kind);
    ReadResult<std::vector<IR>> read_node_array();
    ReadResult<std::vector<std::string>> read_string_array();
    ReadResult<Kwargs> read_keywords();
    ReadResult<std::optional<IR>> read_optional_node();
    ReadResult<IR> read_ref_content();
    ReadResult<IR> read_dict_content();
    ReadResult<IROpCode> read_ir_opcode() { return read_unit_name<IROpCode>(kIrOpcodeNames, &ir_opcode_from_name); }
    ReadResult<BroadcastType> read_broadcast_type() {
        return read_unit_name<BroadcastType>(kBroadcastTypeNames, &broadcast_type_from_name);
    }
    // Only declared here, because the body works on the record types, whose own read methods need
    // this class to be complete.
    template <class Record>
    ReadResult<IR> read_record_content();

private:
    // A view, not a copy: the text passed in must stay alive while the reader runs.
    std::string_view text_;
    // Index of the next unread byte. It stays between 0 and the size of the text, and the bounds
    // tests and subtractions above depend on that.
    size_t pos_ = 0;
    // The number of containers that may still be opened, counted along the current path. An Op
    // inside the args of another takes three units: the envelope, the record and the args array.
    int budget_ = kJsonDepthBudget;
};

// ---- the record kinds: their members in written order, and how each is read ----

struct RecordMember {
    // The place of a member in kFields is the field number handed to read, and also its place in
    // the positional array form. Reordering kFields means renumbering the switch of that record.
    std::string_view name;
    // Lets the object form leave the member out. The array form has no names to go by, so there
    // each position must be filled, with null for an absent value.
    bool optional = false;
};

// Each record type supplies the same parts for read_record_content: the expected text, the member
// list, a read for one field and a finish that builds the node. A new object kind needs these four
// and a case in read_content.
struct OpRecord {
    static constexpr std::string_view kExpected = "struct variant IR::Op";
    static constexpr RecordMember kFields[] = {{"opcode"}, {"args"}, {"kwargs"}, {"tail"}, {"start_byte"}, {"end_byte"}};
    OpNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        switch (field) {
            case 0: { MORVEL_TRY_ASSIGN(node.opcode, reader.read_ir_opcode()); } break;
            case 1: { MORVEL_TRY_ASSIGN(node.args, reader.read_node_array()); } break;
            case 2: { MORVEL_TRY_ASSIGN(node.kwargs, reader.read_keywords()); } break;
            case 3: { MORVEL_TRY_ASSIGN(node.tail, reader.read_bool()); } break;
            case 4: { MORVEL_TRY_ASSIGN(node.start_byte, reader.read_unsigned("usize", UINT64_MAX)); } break;
            // The default stands for the last field, here number 5. A member added to kFields
            // without its own case would fall in here and overwrite end_byte.
            default: { MORVEL_TRY_ASSIGN(node.end_byte, reader.read_unsigned("usize", UINT64_MAX)); } break;
        }
        return {};
    }
    // Moves the collected node away, so it is called once, after the members have been checked.
    IR finish() { return IR::make_op(std::move(node)); }
};

struct CallRecord {
    static constexpr std::string_view kExpected = "struct variant IR::Call";
    // The tail comes last here and fourth in an Op, so the field numbers of the two records do not
    // match and their switches cannot be swapped.
    static constexpr RecordMember kFields[] = {{"func"}, {"args"}, {"kwargs"}, {"start_byte"}, {"end_byte"}, {"tail"}};
    CallNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        switch (field) {
            case 0: { MORVEL_TRY_ASSIGN(node.func, reader.read_ir_node()); } break;
            case 1: { MORVEL_TRY_ASSIGN(node.args, reader.read_node_array()); } break;
            case 2: { MORVEL_TRY_ASSIGN(node.kwargs, reader.read_keywords()); } break;
            case 3: { MORVEL_TRY_ASSIGN(node.start_byte, reader.read_unsigned("usize", UINT64_MAX)); } break;
            case 4: { MORVEL_TRY_ASSIGN(node.end_byte, reader.read_unsigned("usize", UINT64_MAX)); } break;
            default: { MORVEL_TRY_ASSIGN(node.tail, reader.read_bool()); } break;
        }
        return {};
    }
    IR finish() { return IR::make_call(std::move(node)); }
};

struct PatternStructRecord {
    static constexpr std::string_view kExpected = "struct variant IR::PatternStruct";
    // The variant may be missing or null, and both leave it empty. The name and the fields list
    // must be present, though the list may be [].
    static constexpr RecordMember kFields[] = {{"name"}, {"variant", true}, {"fields"}};
    PatternStructNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        switch (field) {
            case 0: { MORVEL_TRY_ASSIGN(node.name, reader.read_string()); } break;
            case 1: { MORVEL_TRY_ASSIGN(node.variant, reader.read_optional_string()); } break;
            default: { MORVEL_TRY_ASSIGN(node.fields, reader.read_string_array()); } break;
        }
        return {};
    }
    IR finish() { return IR::make_pattern_struct(std::move(node)); }
};

struct PatternEnumRecord {
    static constexpr std::string_view kExpected = "struct variant IR::PatternEnum";
    static constexpr RecordMember kFields[] = {{"enum_name"}, {"variant_name"}};
    PatternEnumNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        if (field == 0) {
            MORVEL_TRY_ASSIGN(node.enum_name, reader.read_string());
        } else {
            MORVEL_TRY_ASSIGN(node.variant_name, reader.read_string());
        }
        return {};
    }
    IR finish() { return IR::make_pattern_enum(std::move(node.enum_name), std::move(node.variant_name)); }
};

struct SliceRecord {
    static constexpr std::string_view kExpected = "struct variant IR::Slice";
    static constexpr RecordMember kFields[] = {{"start"}, {"stop"}, {"step"}};
    SliceNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        // Chooses the destination first so that one read serves the three parts: field 0 is the
        // start, 1 the stop and 2 the step. Each must be a node, and null is not accepted for any
        // of them.
        IR& slot = field == 0 ? node.start : field == 1 ? node.stop : node.step;
        MORVEL_TRY_ASSIGN(slot, reader.read_ir_node());
        return {};
    }
    IR finish() { return IR::make_slice(std::move(node.start), std::move(node.stop), std::move(node.step)); }
};

struct BroadcastRecord {
    static constexpr std::string_view kExpected = "struct variant IR::Broadcast";
    // A missing target or operand reads the same as null, while the operator and the broadcast
    // type are required.
    static constexpr RecordMember kFields[] = {{"target", true}, {"operator"}, {"operand", true}, {"broadcast_type"}};
    BroadcastNode node;
    ReadResult<void> read(IrJsonReader& reader, size_t field) {
        switch (field) {
            case 0: { MORVEL_TRY_ASSIGN(node.target, reader.read_optional_node()); } break;
            case 1: { MORVEL_TRY_ASSIGN(node.operator_, reader.read_ir_node()); } break;
            case 2: { MORVEL_TRY_ASSIGN(node.operand, reader.read_optional_node()); } break;
            default: { MORVEL_TRY_ASSIGN(node.broadcast_type, reader.read_broadcast_type()); } break;
        }
        return {};
    }
    IR finish() { return IR::make_broadcast(std::move(node)); }
};

// What a kind with content is called when it is given as a bare name.
std::string_view content_shape(IRKind kind) {
    // Asked only for kinds that need content, since None and PatternWildcard have returned before.
    // It completes messages such as "invalid type: unit variant, expected struct variant".
    switch (kind) {
        case IRKind::Ref: return "tuple variant";
        case IRKind::Op:
        case IRKind::Call:
        case IRKind::PatternStruct:
        case IRKind::PatternEnum:
        case IRKind::Slice:
        case IRKind::Broadcast: return "struct variant";
        default: return "newtype variant";
    }
}

}  // namespace

template <class Record>
ReadResult<IR> IrJsonReader::read_record_content() {
    constexpr size_t kCount = std::size(Record::kFields);
    const std::optional<char> next = skip_whitespace();
    if (!next) return peek_error("EOF while parsing a value");
    // A record may also be an array of its member values in kFields order. Slice, for instance,
    // then reads as [start, stop, step].
    if (*next == '[') {
        return array_from_bracket<IR>([&]() -> ReadResult<IR> {
            Record record;
            bool first = true;
            for (size_t field = 0; field < kCount; ++field) {
                bool more = false;
                MORVEL_TRY_ASSIGN(more, next_element(first));
                if (!more) {
                    // Reached when the array ends early: `field` is then the number of elements
                    // read, so a Slice with two reports length 2. Too many elements are left for
                    // end_array to report.
                    return err(shape_error(concat_text({"invalid length ", std::to_string(field), ", expected ",
                                                       Record::kExpected, " with ", std::to_string(kCount),
                                                       " elements"})));
                }
                MORVEL_TRY(record.read(*this, field));
            }
            return record.finish();
        });
    }
    if (*next != '{') return type_mismatch(Record::kExpected);
    return object_from_brace<IR>([&]() -> ReadResult<IR> {
        // Starts with empty members, so an optional one that does not appear keeps its default
        // value.
        Record record;
        bool seen[kCount] = {};
        bool first = true;
        while (true) {
            std::optional<std::string> key;
            MORVEL_TRY_ASSIGN(key, next_key(first));
            if (!key) break;
            // A linear search over at most six names. It ends with field equal to kCount when the
            // name is unknown.
            size_t field = 0;
            while (field < kCount && Record::kFields[field].name != *key) ++field;
            if (field == kCount) {
                // Unknown members are stepped over, so text with extra members still reads. Their
                // values must be well-formed JSON but need not be nodes.
                MORVEL_TRY(object_colon());
                MORVEL_TRY(skip_value());
                continue;
            }
            // Tested before the value is read, so the second copy neither replaces the first nor
            // gets parsed. Unknown members are not tracked and may repeat.
            if (seen[field]) return err(shape_error(concat_text({"duplicate field `", *key, "`"})));
            seen[field] = true;
            MORVEL_TRY(object_colon());
            MORVEL_TRY(record.read(*this, field));
        }
        // Checked in kFields order, so with several members missing the message names the first of
        // them, whatever order the text used.
        for (size_t field = 0; field < kCount; ++field) {
            if (!seen[field] && !Record::kFields[field].optional) {
                return err(shape_error(concat_text({"missing field `", Record::kFields[field].name, "`"})));
            }
        }
        return record.finish();
    });
}

// Reads one node in either form: a bare name for the kinds without content, or an object with the
// kind name and its content. It is the point where the recursion meets, and each tagged node takes
// one unit of the budget besides what its content uses.
ReadResult<IR> IrJsonReader::read_ir_node() {
    const std::optional<char> next = skip_whitespace();
    if (!next) return peek_error("EOF while parsing a value");
    if (*next == '"') {
        IRKind kind{};
        MORVEL_TRY_ASSIGN(kind, read_name<IRKind>(kIrKindNames, &ir_kind_from_name));
        if (kind == IRKind::None) return IR::none();
        if (kind == IRKind::PatternWildcard) return IR::pattern_wildcard();
        // No position is added here. Inside an array or record that container stamps it, but a
        // whole text of "Int" fails with the message alone, and JsonReadError::text then prints no
        // line or column.
        return err(invalid_type("unit variant", content_shape(kind)));
    }
    if (*next != '{') return peek_error("expected value");
    MORVEL_TRY(enter_container());
    IRKind kind{};
    MORVEL_TRY_ASSIGN(kind, read_envelope_key<IRKind>(kIrKindNames, &ir_kind_from_name));
    MORVEL_TRY(object_colon());
    IR node;
    MORVEL_TRY_ASSIGN(node, read_content(kind));
    // Skipped when read_content fails, which is harmless because nothing more is read after an
    // error.
    leave_container();
    MORVEL_TRY(close_envelope());
    return node;
}

// Called with the cursor just after the colon. The kind, not the look of the value, selects the
// reading, so {"String":1} is a type error and not an Int.
ReadResult<IR> IrJsonReader::read_content(IRKind kind) {
    switch (kind) {
        case IRKind::Int: {
            int64_t value = 0;
            MORVEL_TRY_ASSIGN(value, read_signed("i64"));
            return IR::make_int(value);
        }
        case IRKind::Float: {
            double value = 0.0;
            MORVEL_TRY_ASSIGN(value, read_f64());
            return IR::make_float(value);
        }
        case IRKind::BigInt: {
            std::string digits;
            MORVEL_TRY_ASSIGN(digits, read_string());
            // Only the canonical text of a value no Int holds, so equal numbers read alike.
            if (!is_big_int_text(digits))
                return err(shape_error("invalid value: string, expected the decimal digits of an integer "
                                       "outside the signed 64-bit range"));
            return IR::make_text(kind, std::move(digits));
        }
        // One path for the plain text kinds; the kind passed to make_text is what tells the nodes
        // apart.
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary:
        case IRKind::Identifier:
        case IRKind::PatternVar: {
            std::string text;
            MORVEL_TRY_ASSIGN(text, read_string());
            return IR::make_text(kind, std::move(text));
        }
        case IRKind::Bytes: {
            std::string bytes;
            MORVEL_TRY_ASSIGN(bytes, read_array<std::string>("a sequence", [&]() -> ReadResult<std::string> {
                std::string read;
                bool first = true;
                while (true) {
                    bool more = false;
                    MORVEL_TRY_ASSIGN(more, next_element(first));
                    if (!more) return read;
                    uint64_t byte = 0;
                    MORVEL_TRY_ASSIGN(byte, read_unsigned("u8", 255));
                    // The bound of 255 was checked above, so the cast keeps all eight bits.
                    // [72,105] becomes the two bytes "Hi", and the writer turns them back into the
                    // same numbers.
                    read.push_back(static_cast<char>(byte));
                }
            }));
            return IR::make_bytes(std::move(bytes));
        }
        case IRKind::Bool: {
            bool value = false;
            MORVEL_TRY_ASSIGN(value, read_bool());
            return IR::make_bool(value);
        }
        case IRKind::None:
        case IRKind::PatternWildcard:
            // These names may also be written with null content, so {"None":null} and "None" give
            // the same node.
            MORVEL_TRY(read_unit());
            return kind == IRKind::None ? IR::none() : IR::pattern_wildcard();
        case IRKind::Op: return read_record_content<OpRecord>();
        case IRKind::Call: return read_record_content<CallRecord>();
        case IRKind::PatternStruct: return read_record_content<PatternStructRecord>();
        case IRKind::PatternEnum: return read_record_content<PatternEnumRecord>();
        case IRKind::Slice: return read_record_content<SliceRecord>();
        case IRKind::Broadcast: return read_record_content<BroadcastRecord>();
        case IRKind::Ref: return read_ref_content();
        case IRKind::Dict: return read_dict_content();
        case IRKind::PatternLiteral: {
            IR inner;
            MORVEL_TRY_ASSIGN(inner, read_ir_node());
            return IR::make_pattern_literal(std::move(inner));
        }
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple: {
            std::vector<IR> items;
            MORVEL_TRY_ASSIGN(items, read_node_array());
            return IR::make_sequence(kind, std::move(items));
        }
    }
    // Each kind in the switch returns, so this is reached only by a value that is not one of them;
    // it also gives the function a result on every path.
    return err(shape_error("unknown IR kind"));
}

// Calls read_ir_node for each element and so recurses with the nesting. enter_container, called
// for each bracket, is what bounds the native stack here.
ReadResult<std::vector<IR>> IrJsonReader::read_node_array() {
    return read_array<std::vector<IR>>("a sequence", [&]() -> ReadResult<std::vector<IR>> {
        std::vector<IR> nodes;
        bool first = true;
        while (true) {
            bool more = false;
            MORVEL_TRY_ASSIGN(more, next_element(first));
            if (!more) return nodes;
            IR node;
            MORVEL_TRY_ASSIGN(node, read_ir_node());
            nodes.push_back(std::move(node));
        }
    });
}

ReadResult<std::vector<std::string>> IrJsonReader::read_string_array() {
    return read_array<std::vector<std::string>>("a sequence", [&]() -> ReadResult<std::vector<std::string>> {
        std::vector<std::string> texts;
        bool first = true;
        while (true) {
            bool more = false;
            MORVEL_TRY_ASSIGN(more, next_element(first));
            if (!more) return texts;
            std::string text;
            MORVEL_TRY_ASSIGN(text, read_string());
            texts.push_back(std::move(text));
        }
    });
}

ReadResult<Kwargs> IrJsonReader::read_keywords() {
    const std::optional<char> next = skip_whitespace();
    if (!next) return peek_error("EOF while parsing a value");
    // The args may be an array, but keywords need names, so the object form is the only one
    // accepted.
    if (*next != '{') return type_mismatch("a map");
    return object_from_brace<Kwargs>([&]() -> ReadResult<Kwargs> {
        Kwargs kwargs;
        bool first = true;
        while (true) {
            std::optional<std::string> key;
            MORVEL_TRY_ASSIGN(key, next_key(first));
            if (!key) return kwargs;
            MORVEL_TRY(object_colon());
            IR value;
            MORVEL_TRY_ASSIGN(value, read_ir_node());
            // A repeated key keeps its first place and takes the later value.
            kwargs.insert(std::move(*key), std::move(value));
        }
    });
}

ReadResult<std::optional<IR>> IrJsonReader::read_optional_node() {
    // A node begins with a quote or a brace, so an n can only be the start of null. The string
    // "None" is a present node and is kept apart from an absent one.
    if (skip_whitespace() == 'n') {
        MORVEL_TRY(read_ident("null"));
        return std::optional<IR>();
    }
    IR node;
    MORVEL_TRY_ASSIGN(node, read_ir_node());
    return std::optional<IR>(std::move(node));
}

ReadResult<IR> IrJsonReader::read_ref_content() {
    return read_array<IR>("tuple variant IR::Ref", [&]() -> ReadResult<IR> {
        bool first = true;
        std::string name;
        // The initial values do not reach the tree: the node is made only after all three items
        // were read.
        int64_t positions[2] = {-1, -1};
        // Items are told apart by place: 0 is the name, 1 and 2 the start and end. A fourth item
        // is not asked for here and makes end_array fail.
        for (size_t item = 0; item < 3; ++item) {
            bool more = false;
            MORVEL_TRY_ASSIGN(more, next_element(first));
            if (!more) {
                return err(shape_error(
                    concat_text({"invalid length ", std::to_string(item), ", expected tuple variant IR::Ref with 3 elements"})));
            }
            if (item == 0) {
                MORVEL_TRY_ASSIGN(name, read_string());
            } else {
                // Item 1 goes to positions[0] and item 2 to positions[1]. The full signed 64-bit
                // range is accepted, negative values included.
                MORVEL_TRY_ASSIGN(positions[item - 1], read_signed("isize"));
            }
        }
        return IR::make_ref(std::move(name), positions[0], positions[1]);
    });
}

namespace {

// Carries no position, because the check runs after the arrays have been closed and stamped. An
// array or record around the Dict may still add one.
JsonReadError dict_entry_error() { return shape_error("Dict entry must be [key, value]"); }

// Every entry has been read before any is checked, so a syntax error in a later entry wins
// over a malformed earlier one.
ReadResult<std::vector<DictEntry>> pair_dict_entries(std::vector<std::vector<IR>> arrays) {
    std::vector<DictEntry> entries;
    entries.reserve(arrays.size());
    for (std::vector<IR>& pair : arrays) {
        // The entries are read as node arrays of any length, so [], [k] and [k, v, x] parse and
        // are refused at this point.
        if (pair.size() != 2) return err(dict_entry_error());
        entries.push_back({std::move(pair[0]), std::move(pair[1])});
    }
    return entries;
}

}  // namespace

ReadResult<IR> IrJsonReader::read_dict_content() {
    // Read in two steps: first an array of node arrays, then the pairing. Entry order is kept and
    // repeated keys are not looked for here.
    std::vector<std::vector<IR>> arrays;
    MORVEL_TRY_ASSIGN(arrays, read_array<std::vector<std::vector<IR>>>(
                                 "a sequence", [&]() -> ReadResult<std::vector<std::vector<IR>>> {
                                     std::vector<std::vector<IR>> read;
                                     bool first = true;
                                     while (true) {
                                         bool more = false;
                                         MORVEL_TRY_ASSIGN(more, next_element(first));
                                         if (!more) return read;
                                         std::vector<IR> pair;
                                         MORVEL_TRY_ASSIGN(pair, read_node_array());
                                         read.push_back(std::move(pair));
                                     }
                                 }));
    std::vector<DictEntry> entries;
    MORVEL_TRY_ASSIGN(entries, pair_dict_entries(std::move(arrays)));
    return IR::make_dict(std::move(entries));
}

// Makes a new reader for each call, so the cursor and the budget start fresh and calls share no
// state.
Result<IR, JsonReadError> read_ir_json(std::string_view text) { return IrJsonReader(text).document(); }

}  // namespace morvel::ir
