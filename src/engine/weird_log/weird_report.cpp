/*
 * Renders a report as indented JSON and makes the timestamp and file name that go with it. The
 * nested objects are written straight into one shared string, each by its own small writer that
 * knows only its depth and whether a member has been written. So an inner object must be closed
 * before its parent gets the next key. Texts are cut to the byte limit before they are escaped.
 */
#include "engine/weird_log/weird_report.h"

#include <cstdio>

#include "base/utf8.h"
#include "base/version.h"
#include "ir/json_text.h"

namespace morvel::engine::weird_log {
namespace {

// One JSON object being written; members go one per line at the object's depth.
class ObjectWriter {
public:
    ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

    void key(std::string_view name) {
        // The opening brace waits for the first member, which lets close() write an object without
        // members as "{}". At depth 1 the members are indented by four spaces.
        out_ += first_ ? "{\n" : ",\n";
        first_ = false;
        out_.append(static_cast<std::size_t>(depth_ + 1) * 2, ' ');
        out_ += json_string(name);
        out_ += ": ";
    }
    void text(std::string_view name, std::string_view value) {
        // key() leaves the output just after the colon, so a value has to follow before the next
        // key or close().
        key(name);
        out_ += json_string(capped(value));
    }
    void number(std::string_view name, std::int64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    void close() {
        if (first_) {
            out_ += "{}";
            return;
        }
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
        out_ += '}';
    }
    int depth() const { return depth_; }

    // The cut applies to the raw text, so escapes can make the JSON string longer than the limit.
    static std::string_view capped(std::string_view text) { return utf8_prefix(text, max_report_text_bytes); }

private:
    std::string& out_;
    int depth_;
    bool first_ = true;
};

// An absent value leaves out the whole member instead of writing null.
void optional_text(ObjectWriter& writer, std::string_view name, const std::optional<std::string>& value) {
    if (value) writer.text(name, *value);
}

void optional_number(ObjectWriter& writer, std::string_view name, const std::optional<std::uint32_t>& value) {
    if (value) writer.number(name, *value);
}

void write_detail(std::string& out, const DetailValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) out += *flag ? "true" : "false";
    else if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) out += std::to_string(*number);
    else out += json_string(ObjectWriter::capped(std::get<std::string>(value)));
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Moves the origin from 1970-01-01 to 0000-03-01. With years starting in March, the leap day
    // falls at the end of a year and needs no special case.
    days += 719468;
    // An era is 400 years, or 146097 days. The adjustment rounds towards minus infinity for days
    // before the origin, where C++ division would round towards zero.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. For day 0 of 1970 the era is 4, day_of_era
    // 135080, year_of_era 369 and day_of_year 306; shifted_month is then 10, which gives January
    // 1.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    // January and February close the shifted year but belong to the next calendar year: 369 + 4 *
    // 400 + 1 = 1970.
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr const char* platform_name() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__linux__)
    return "linux-unknown";
#else
    return "unknown-unknown";
#endif
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out;
    ir::append_json_string(out, text);
    return out;
}

std::string render_weird_report(const WeirdReport& report) {
    std::string out;
    ObjectWriter root(out, 0);
    root.number("version", 1);
    root.text("timestamp", report.timestamp);
    root.text("morvel_version", kEngineVersion);
    // Unlike the other optional values, this member is present in every report, as null when the
    // version is not known.
    root.key("python_version");
    if (report.python_version) out += json_string(ObjectWriter::capped(*report.python_version));
    else out += "null";
    root.text("platform", platform_name());

    root.key("error");
    ObjectWriter error(out, 1);
    error.text("message", report.message);
    optional_text(error, "cause", report.cause);
    if (!report.details.empty()) {
        error.key("details");
        ObjectWriter details(out, 2);
        std::size_t count = 0;
        for (const auto& [name, value] : report.details) {
            // Details past the limit are dropped without a mark in the report.
            if (++count > max_report_items) break;
            details.key(ObjectWriter::capped(name));
            write_detail(out, value);
        }
        details.close();
    }
    error.close();

    // The location object is written even when nothing is known about the place, and is then "{}".
    root.key("location");
    ObjectWriter location(out, 1);
    optional_text(location, "filename", report.filename);
    optional_number(location, "line", report.line);
    optional_number(location, "column", report.column);
    optional_text(location, "context", report.context);
    location.close();

    if (!report.traceback.empty()) {
        root.key("traceback");
        out += "[\n";
        std::size_t count = 0;
        for (const TracebackFrame& frame : report.traceback) {
            if (++count > max_report_items) break;
            if (count > 1) out += ",\n";
            // The array has no writer of its own, so the indentation before each frame is added
            // here; depth 2 then puts the frame's closing brace at the same four spaces.
            out += "    ";
            ObjectWriter entry(out, 2);
            optional_text(entry, "function", frame.function);
            optional_text(entry, "filename", frame.filename);
            optional_number(entry, "line", frame.line);
            entry.close();
        }
        out += "\n  ]";
    }
    if (report.python_traceback) root.text("python_traceback", *report.python_traceback);
    root.close();
    return out;
}

std::string utc_timestamp(std::int64_t seconds, std::uint32_t microseconds) {
    if (seconds < 0) {
        seconds = 0;
        microseconds = 0;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Second 90061 is day 1 with 3661 seconds left over, so it reads 1970-01-02T01:01:01.
    civil_from_days(seconds / 86400, year, month, day);
    const std::int64_t of_day = seconds % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06u+00:00", static_cast<long long>(year),
                  month, day, static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                  static_cast<long long>(of_day % 60), microseconds % 1000000);
    return text;
}

std::string weird_log_file_name(std::string_view timestamp, std::string_view suffix) {
    // "YYYY-MM-DDTHH:MM:SS": the digits of the date, "_", the digits of the time.
    std::string digits;
    // Nineteen characters end just before the fraction, whose digits must stay out of the name.
    // "2024-03-05T07:08:09.123456+00:00" gives 20240305070809 and so "weird_20240305_070809_"
    // before the suffix. The timestamp needs at least eight digits there, or the second substr
    // throws.
    for (char c : timestamp.substr(0, 19)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return "weird_" + digits.substr(0, 8) + "_" + digits.substr(8, 6) + "_" + std::string(suffix) + ".json";
}

}  // namespace morvel::engine::weird_log
