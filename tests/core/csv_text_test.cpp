// The CSV readers: separators detected, lines with quoted line feeds,
// quoted fields with doubled quotes, and quoting for writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv_text.h"

namespace {

TEST(csv_text, separators)
{
    const struct {
        const char* text;
        char separator;
    } cases[] = {
        {"a,b;c", ','},       {"a;b,c", ';'},        {"a\tb", '\t'},        {"abc\nd,e", ';'},
        {"abc", ';'},         {"", ';'},             {"\"a,b\"\tc", '\t'},  {"\"ab\"x,c", ';'},
        {"\"a\\\"b\";c", ';'}, {"\"a\"\"b\",c", ';'}, {"\"ab\",c", ','},
        // A spreadsheet's UTF-8 byte order mark decides nothing.
        {"\xEF\xBB\xBF\"a,b\"\tc", '\t'}, {"\xEF\xBB\xBF" "a,b;c", ','}, {"\xEF\xBB\xBF", ';'},
    };
    for (const auto& k : cases)
        EXPECT_EQ(csv_detect_separator(str(k.text)), k.separator) << k.text;
}

TEST(csv_text, lines)
{
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"x\r\ny\nz", {"x", "y", "z"}},
        {"\"a\nb\",c\nd", {"\"a\nb\",c", "d"}},
        {"\"a\"\"\nb\"\n", {"\"a\"\"\nb\""}},
        {"\r\nx\r\n", {"", "x"}},
        {"\xEF\xBB\xBF" "type,alias\r\nx\r\n", {"type,alias", "x"}},
        {"\xEF\xBB\xBF\"a\nb\",c\nd", {"\"a\nb\",c", "d"}},
    };
    for (const auto& k : cases) {
        str text(k.text);
        std::vector<std::string> lines;
        while (!text.is_empty()) {
            const str line = csv_next_line(text, ',');
            lines.emplace_back(line.data(), size_t(line.length()));
        }
        EXPECT_EQ(lines, k.lines) << k.text;
    }
}

TEST(csv_text, fields)
{
    const struct {
        const char* line;
        char separator;
        std::vector<std::string> fields;
    } cases[] = {
        {"\"a\"\"b\",2", ',', {"a\"b", "2"}},
        {"1;;3", ';', {"1", "", "3"}},
        {"\"q\"junk\t2", '\t', {"q", "2"}},
        {"\"open,field", ',', {"open,field"}},
        {"\"x\"", ',', {"x"}},
        {"a,b,", ',', {"a", "b"}},
        {"\"l1\nl2\",z", ',', {"l1\nl2", "z"}},
    };
    for (const auto& k : cases) {
        str line(k.line);
        std::vector<std::string> fields;
        while (!line.is_empty()) {
            const str field = csv_next_field(line, k.separator);
            fields.emplace_back(field.data(), size_t(field.length()));
        }
        EXPECT_EQ(fields, k.fields) << k.line;
    }
    str empty;
    EXPECT_EQ(csv_next_field(empty, ','), str());
    EXPECT_EQ(csv_quote_field(str("abc"), ','), str("abc"));
    EXPECT_EQ(csv_quote_field(str("a\"b"), ','), str("\"a\"\"b\""));
    EXPECT_EQ(csv_quote_field(str("a,b"), ';'), str("a,b"));
}

} // namespace
