// The REST request counts with their report of the most requested paths,
// and the REST API's member of the memory report.
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"
#include "web/rest/login_tokens.h"
#include "web/rest/rest_statistics.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(rest_statistics, the_ten_most_requested_paths)
{
    std::map<str, int32_t> counts;
    for (char p = 'a'; p <= 'k'; p++)
        counts[str(p, 1)] = 4;
    EXPECT_EQ(text(top_rest_paths(counts)), "4: a\n4: b\n4: c\n4: d\n4: e\n4: f\n4: g\n4: h\n4: i\n4: j")
        << "of equal counts, the first ten in path order";
    counts.clear();
    for (char p = 'a'; p <= 'j'; p++)
        counts[str(p, 1)] = 5;
    counts[str("z")] = 7;
    EXPECT_EQ(text(top_rest_paths(counts)), "5: b\n5: c\n5: d\n5: e\n5: f\n5: g\n5: h\n5: i\n5: j\n7: z");
    counts.clear();
    counts[str("x")] = 3;
    counts[str("y")] = 9;
    counts[str("w")] = 1;
    EXPECT_EQ(text(top_rest_paths(counts)), "1: w\n3: x\n9: y") << "the most frequent last";
}

TEST(rest_statistics, a_report_every_10000_requests_or_1000_paths)
{
    log_capture_scope capture;
    rest_request_count = 0;  // what earlier tests of the binary counted
    rest_path_counts.clear();
    for (int i = 0; i < 9999; i++)
        count_rest_request(str("rest/system/session"));
    EXPECT_FALSE(log_has("Top ", true));
    count_rest_request(str("rest/system/session"));
    EXPECT_TRUE(log_has("Top 1 REST out of 10000 requests"));
    EXPECT_EQ(rest_request_count, 0);
    EXPECT_TRUE(rest_path_counts.empty());
    for (int i = 0; i < 999; i++)
        count_rest_request(str("rest/p") + str(i, 0));
    EXPECT_EQ(rest_request_count, 999);
    count_rest_request(str("rest/last"));
    EXPECT_TRUE(log_has("Top 10 REST out of 1000 requests"));
    EXPECT_EQ(rest_request_count, 0);
}

TEST(rest_statistics, the_memory_report_member)
{
    authorized_tokens.clear();  // what earlier tests of the binary left
    EXPECT_EQ(text(rest_status_counters()), "{}");
    authorized_tokens[str("t1")];
    authorized_tokens[str("t2")];
    EXPECT_EQ(text(rest_status_counters()), "{\"authorized_tokens\":2}");
    authorized_tokens.clear();
}

} // namespace
