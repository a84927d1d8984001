// The query parameter getters and the paging of account lists.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/resultset.h"
#include "web/rest/query_params.h"

namespace {

std::string text(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

TEST(query_params, one_parser_behind_every_getter)
{
    struct row {
        const char* query;
        const char* name;
        const char* value;  // the default "-" stays when not found
        bool found;
    } rows[] = {
        {"a=1&&b=2", "a", "1", true},
        {"a=1&&b=2", "b", "2", true},
        {"a=1&a=2", "a", "2", true},
        {"q=x+y", "q", "x+y", true},
        {"q=x%20y", "q", "x y", true},
        {"q=abc==", "q", "abc", true},
        {"q=a=b", "q", "a", true},
        {"q", "q", "", true},
        {"=x", "x", "", true},
        {"Name=1", "name", "-", false},
        {"other=1", "name", "-", false},
        {"", "name", "-", false},
        {"n%61me=v", "name", "v", true},
    };
    for (const row& r : rows) {
        str value("-");
        bool found = !r.found;
        get_query_param_found(str(r.query), str(r.name), value, found);
        EXPECT_EQ(text(value), r.value) << r.query << " " << r.name;
        EXPECT_EQ(found, r.found) << r.query << " " << r.name;
    }
    str a("-"), b("-"), c("-");
    get_query_params3(str("c=3&a=1"), str("a"), a, str("b"), b, str("c"), c);
    EXPECT_EQ(text(a) + text(b) + text(c), "1-3");
}

TEST(query_params, list_pages)
{
    resultset rows;
    std::map<str, int> names;
    int first = -7, size = -7;
    // "size" 0 asks for the count alone, whatever else is asked.
    EXPECT_TRUE(select_list_page(str("size=0&page=3&account=x"), rows, names, first, size));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(size, 0);
    struct row {
        const char* query;
        int first, size;
    } cases[] = {
        {"page=1&size=10", 0, 10}, {"page=3&size=10", 2, 10}, {"page=0&size=10", 0, 10},
        {"page=x&size=10", 0, 10}, {"size=00", 0, 0},          {"page=2", 1, 0},
    };
    for (const row& r : cases) {
        names.clear();
        EXPECT_FALSE(select_list_page(str(r.query), rows, names, first, size)) << r.query;
        EXPECT_EQ(first, r.first) << r.query;
        EXPECT_EQ(size, r.size) << r.query;
    }
    // An account asked for among no rows leaves the page as it was.
    first = 5;
    size = 6;
    EXPECT_FALSE(select_list_page(str("account=40"), rows, names, first, size));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(size, 6);
}

} // namespace
