// The internal-error report's JSON layout, its timestamp and file name, and the pruning of the
// report directory.
#include "engine/weird_log/weird_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "engine/weird_log/weird_log.h"

namespace {

using namespace morvel::engine::weird_log;

// Shows what an absent part becomes: python_version is written as null and location as an empty
// object, while cause, details, traceback and python_traceback leave no key at all.
TEST(WeirdReport, AMessageAloneGivesTheSmallestReport) {
    WeirdReport report;
    report.timestamp = "2026-12-16T20:00:01.000002+00:00";
    report.message = "bad \"state\"\n";
    EXPECT_EQ(render_weird_report(report),
              "{\n"
              "  \"version\": 1,\n"
              "  \"timestamp\": \"2026-12-16T20:00:01.000002+00:00\",\n"
              "  \"morvel_version\": \"0.1.1\",\n"
              "  \"python_version\": null,\n"
              "  \"platform\": \"linux-x86_64\",\n"
              "  \"error\": {\n"
              "    \"message\": \"bad \\\"state\\\"\\n\"\n"
              "  },\n"
              "  \"location\": {}\n"
              "}");
}

TEST(WeirdReport, EveryPartInItsPlace) {
    WeirdReport report;
    report.timestamp = "t";
    report.message = "m";
    report.cause = "c\x01";
    report.details = {{"flag", DetailValue(true)}, {"n", DetailValue(std::int64_t{-3})}, {"s", DetailValue("x\\")}};
    report.filename = "f.mrv";
    report.line = 4294967295u;
    report.column = 0;
    report.context = "ctx";
    report.traceback = {TracebackFrame{"main", "f.py", 3}, TracebackFrame{}};
    report.python_traceback = "Traceback";
    report.python_version = "3.13.1";
    EXPECT_EQ(render_weird_report(report),
              "{\n"
              "  \"version\": 1,\n"
              "  \"timestamp\": \"t\",\n"
              "  \"morvel_version\": \"0.1.1\",\n"
              "  \"python_version\": \"3.13.1\",\n"
              "  \"platform\": \"linux-x86_64\",\n"
              "  \"error\": {\n"
              "    \"message\": \"m\",\n"
              "    \"cause\": \"c\\u0001\",\n"
              "    \"details\": {\n"
              "      \"flag\": true,\n"
              "      \"n\": -3,\n"
              "      \"s\": \"x\\\\\"\n"
              "    }\n"
              "  },\n"
              "  \"location\": {\n"
              "    \"filename\": \"f.mrv\",\n"
              "    \"line\": 4294967295,\n"
              "    \"column\": 0,\n"
              "    \"context\": \"ctx\"\n"
              "  },\n"
              "  \"traceback\": [\n"
              "    {\n"
              "      \"function\": \"main\",\n"
              "      \"filename\": \"f.py\",\n"
              "      \"line\": 3\n"
              "    },\n"
              "    {}\n"
              "  ],\n"
              "  \"python_traceback\": \"Traceback\"\n"
              "}");
}

TEST(WeirdReport, TextsAndListsAreBounded) {
    WeirdReport report;
    report.timestamp = "t";
    report.message = std::string(max_report_text_bytes * 4, 'x');
    for (std::size_t i = 0; i < max_report_items * 3; ++i) report.traceback.push_back(TracebackFrame{});
    const std::string text = render_weird_report(report);
    // The message is four times its limit and the traceback three times. An empty frame takes
    // about 8 bytes with indent, comma and newline, so 16 for each kept item and 1000 for the
    // fixed parts leave room, while an uncut message would exceed the sum.
    EXPECT_LT(text.size(), max_report_text_bytes + max_report_items * 16 + 1000);
    // Counts the frames through their opening braces: one for each kept frame, plus three for the
    // report itself, error and location. The message holds no brace that could disturb the count.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')), max_report_items + 3);
}

// A time before the epoch becomes the epoch with its microseconds zeroed too, so -1 s and 999999
// gives .000000. The other rows cover the leap day of 2000, the last second of a year and the
// first of 2100. The file name drops the separators, the microseconds and the offset:
// 2026-12-31T23:59:59 becomes 20261231_235959.
TEST(WeirdReport, TimestampsAreUtcWithMicroseconds) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t micros;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000000+00:00"},
        {-1, 999999, "1970-01-01T00:00:00.000000+00:00"},  // a clock before the epoch
        {951782400, 5, "2000-02-29T00:00:00.000005+00:00"},
        {1798761599, 123456, "2026-12-31T23:59:59.123456+00:00"},
        {4102444800, 0, "2100-01-01T00:00:00.000000+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(utc_timestamp(c.seconds, c.micros), c.text) << c.seconds;
    EXPECT_EQ(weird_log_file_name(utc_timestamp(-5, 0), "0a1b2c"), "weird_19700101_000000_0a1b2c.json");
    EXPECT_EQ(weird_log_file_name("2026-12-31T23:59:59.123456+00:00", "ffffff"), "weird_20261231_235959_ffffff.json");
}

TEST(WeirdLog, PruningKeepsTheNewestReportsAndNothingElseIsTouched) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/morvel-weird-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (int i = 0; i < 53; ++i) {
        char name[64];
        // The two-digit seconds keep the names equally long, so sorting them as text is sorting
        // them by time. The leading slash lets the name be appended directly to dir.
        std::snprintf(name, sizeof name, "/weird_20260101_0000%02d_aaaaaa.json", i);
        std::ofstream(dir + name) << "{}";
    }
    // Each of these misses part of the report name pattern: notes.json has the extension without
    // the prefix, and weird_x.txt the prefix without the extension.
    for (const char* other : {"/.tmp_abcdef", "/notes.json", "/weird_x.txt"}) std::ofstream(dir + other) << "x";
    weird_log_prune(dir);
    std::vector<std::string> left = list_weird_logs(dir);
    std::sort(left.begin(), left.end());
    // Of seconds 00 to 52 the three oldest are gone, so 03 to 52 remain, which makes 50. The size
    // is asserted first because front and back need a vector that is not empty.
    ASSERT_EQ(left.size(), kept_reports);
    EXPECT_EQ(left.front(), dir + "/weird_20260101_000003_aaaaaa.json");
    EXPECT_EQ(left.back(), dir + "/weird_20260101_000052_aaaaaa.json");
    for (const char* other : {"/.tmp_abcdef", "/notes.json", "/weird_x.txt"}) {
        EXPECT_EQ(access((dir + other).c_str(), F_OK), 0) << other;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
