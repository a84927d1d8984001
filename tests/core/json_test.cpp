#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/str.h"
#include "peer.h"
#include "support/std_text.h"

namespace {

str from_std(const std::string& s)
{
    return str(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

std::string round_trip(const std::string& text)
{
    return to_std(json_value_to_string(json_value(from_std(text))));
}

// Collects the log lines written while it lives.
class log_capture {
public:
    log_capture()
    {
        logging_active = true;
        set_log_level(fac_general, str("5"));
        set_log_length(1000);
        clear_log();
    }
    ~log_capture() { logging_active = false; }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        log_mutex.lock("test", 1);
        for (const log_entry& e : global_log_state().records)
            out.push_back(to_std(e.text));
        log_mutex.unlock("test", 2);
        return out;
    }
};

// Random text: well-formed UTF-8 (ASCII, controls, two- to four-byte
// characters) or, one time in three, raw bytes of any value.
str str_random_text(int n)
{
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\x01", "\x0b", "\x7f",
                                   "\xc3\xa9", "\xe2\x82\xac", "\xe2\x80\xa8", "\xf0\x9f\x98\x80"};
    str out;
    if (random_below(3) == 0) {
        for (int i = 0; i < n; i++)
            out.append_char(char(random_below(256)));
        return out;
    }
    for (int i = 0; i < n; i++)
        out.append_cstr(pieces[random_below(sizeof pieces / sizeof pieces[0])]);
    return out;
}

str str_from_bytes_for_test(int doc, int level, int member)
{
    str key = str_random_text(1 + int(random_below(6)));
    key.append_char(char('0' + (doc + level + member) % 10));
    return key;
}

} // namespace

TEST(json, lenient_reading_keeps_what_it_can_without_messages)
{
    log_capture log;
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"[1,]", "[1]"},
        {"[,1]", "[null,1]"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"a\":}", "{\"a\":null}"},
        {"[1,[2,{\"x\":true", "[1,[2,{\"x\":true}]]"},
        {"{'a':'b'}", "{\"a\":\"b\"}"},
        {"1 2", "1"},
        {"", "null"},
        {"hello", "null"},
        {"\"unterminated", "null"},
        {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
        {"[\"]\",\"}\"]", "[\"]\",\"}\"]"},
        {"  {\"k\" : [ true , false , null ] }  ", "{\"k\":[true,false,null]}"},
        {"[-.5, 5., 007]", "[-0.5,5,7]"},
        {"nullx", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_trip(c.in), c.out) << c.in;
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(json, error_texts)
{
    struct {
        const char* in;
        const char* out;
        const char* message;
    } cases[] = {
        {"{a:1}", "{}", "JSON: Expect name but got a"},
        {"[1 2]", "[1]", "JSON: Expect comma but got 2"},
        {"{\"a\" 1}", "{}", "JSON: Expect colon but got 1"},
        {"{\"a\":1 \"b\":2}", "{\"a\":1}", "JSON: Expect comma but got b"},
        {"{\"a\":1e}", "{\"a\":null}", "JSON: Expect comma but got 1e"},
    };
    for (const auto& c : cases) {
        log_capture log;
        EXPECT_EQ(round_trip(c.in), c.out) << c.in;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message}) << c.in;
    }
}

TEST(json, numbers_read_and_write_back_faithfully)
{
    const char* numbers[] = {"0", "-3", "12.75", "-3.9", "1e5", "1E+5", "1.5e-7", "-2.5e300", "0.1",
                             "123456789012", "9007199254740993", "1e308", "4.9e-324", "6.02214076e23"};
    std::string input = "[";
    for (const char* n : numbers)
        input += std::string(input.size() > 1 ? "," : "") + n;
    input += "]";
    std::string ours = round_trip(input);
    // Python reads both and finds the same doubles.
    std::string verdict = peer_run(
        "python3 -c \"import sys,json\n"
        "a,b=sys.stdin.read().split('\\n')\n"
        "print(json.loads(a,parse_int=float)==json.loads(b,parse_int=float))\"",
        input + "\n" + ours);
    EXPECT_EQ(verdict, "True\n") << ours;
    EXPECT_EQ(round_trip("12.75"), "12.75");
    EXPECT_EQ(round_trip("1e5"), "100000");
    EXPECT_EQ(round_trip("1e999"), "1e999");
    EXPECT_EQ(round_trip("-1e999"), "-1e999");

    json_value v(str("{\"a\":12.75,\"b\":-3.9,\"big\":1e10,\"small\":-1e10,\"huge\":1e30,\"s\":\"5\",\"t\":true}"));
    EXPECT_EQ(json_get_int(v, str("a")), 12);
    EXPECT_EQ(json_get_int(v, str("b")), -3);
    EXPECT_EQ(json_get_int(v, str("big")), INT32_MAX);
    EXPECT_EQ(json_get_int(v, str("small")), INT32_MIN);
    EXPECT_EQ(json_get_int64(v, str("big")), 10000000000);
    EXPECT_EQ(json_get_int64(v, str("huge")), INT64_MAX);
    EXPECT_EQ(json_get_int(v, str("s")), 0);
    EXPECT_FALSE(json_get_bool(v, str("a")));
    EXPECT_TRUE(json_get_bool(v, str("t")));
    EXPECT_TRUE(json_has_int(v, str("a")));
    EXPECT_FALSE(json_has_int(v, str("s")));
}

TEST(json, string_escapes)
{
    struct {
        const char* literal;
        std::string bytes;
    } cases[] = {
        {"'a\\Ob'", std::string("a\0b", 3)},
        {"'\\101'", "A"},
        {"'\\x41'", "A"},
        {"'\\/\\a'", "/a"},
        {"\"\\b\\f\\n\\r\\t\\v\\'\\\"\\\\\"", "\b\f\n\r\t\v'\"\\"},
        {"\"\\u00e9\"", "\xc3\xa9"},
        {"\"\\u20ac\"", "\xe2\x82\xac"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},      // one code point
        {"\"\\ud83dx\"", "\xed\xa0\xbdx"},               // lone high surrogate
        {"\"\\u0000\"", std::string("\0", 1)},
        {"\"raw\x01\xff\"", "raw\x01\xff"},
        {"\"a\\u12\"", "au12"},                          // too short: the u stands for itself
        {"'a\"b'", "a\"b"},
        {"\"\"", ""},
        {"\"x'", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_std(json_unquote(str(c.literal))), c.bytes) << c.literal;
}

TEST(json, writing_escapes_bytes_so_readers_agree)
{
    // Well-formed UTF-8 is copied; otherwise bytes are read as ISO-8859-1.
    json_value v(str("{}"));
    json_set_string(v, str("utf8"), str("\xc3\xa9"));
    EXPECT_EQ(to_std(json_value_to_string(v)), "{\"utf8\":\"\xc3\xa9\"}");
    json_value w(str("{}"));
    json_set_string(w, str("latin"), str("\xe9"));
    EXPECT_EQ(to_std(json_value_to_string(w)), "{\"latin\":\"\\u00e9\"}");
    EXPECT_EQ(to_std(json_value(json_value_to_string(w)).members[str("latin")].text), "\xc3\xa9");
    // 0x0B never as "\v", which no JSON reader accepts.
    for (const char* text : {"a\x0b", "a\x0b\xff"}) {
        json_value x(str("{}"));
        json_set_string(x, str("v"), str(text));
        std::string out = to_std(json_value_to_string(x));
        EXPECT_EQ(out.find("\\v"), std::string::npos) << out;
        EXPECT_EQ(json_value(from_std(out)).members[str("v")].text.at(1), 0x0b);
    }
}

TEST(json, every_written_document_parses_in_python)
{
    // Random documents with random bytes in keys and strings, nested.
    std::vector<std::string> docs;
    for (int d = 0; d < 200; d++) {
        json_value root(str("{}"));
        json_value* at = &root;
        for (int level = 0; level < 4; level++) {
            for (int m = 0; m < 4; m++) {
                str key = str_from_bytes_for_test(d, level, m);
                json_set_string(*at, key, str_random_text(int(random_below(20))));
            }
            json_value& arr = at->members[str("list")];
            arr.kind = json_array;
            for (int i = 0; i < 3; i++) {
                json_value item;
                item.kind = json_number;
                item.number = (double(random_u32()) - 2147483648.0) / double(1 + random_below(1000));
                arr.items.push_back(item);
            }
            json_value& child = at->members[str("child")];
            child.kind = json_object;
            at = &child;
        }
        docs.push_back(to_std(json_value_to_string(root)));
    }
    std::string input;
    for (const std::string& doc : docs)
        input += doc + "\n";
    std::string verdict = peer_run(
        "python3 -c \"import sys,json\n"
        "bad=0\n"
        "for l in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "  try: json.loads(l.decode('utf-8'))\n"
        "  except Exception as e: bad+=1; print(e)\n"
        "print(bad)\"",
        input);
    EXPECT_EQ(verdict, "0\n");
    // Our own reader gives back the same document.
    for (const std::string& doc : docs) {
        std::string again = round_trip(doc);
        EXPECT_EQ(round_trip(again), again);
    }
}

TEST(json, deep_nesting_is_bounded)
{
    log_capture log;
    std::string deep(100000, '[');
    json_value v(from_std(deep));
    EXPECT_EQ(v.kind, json_array);
    int depth = 0;
    for (const json_value* at = &v; at->kind == json_array && !at->items.empty(); at = &at->items[0])
        depth++;
    EXPECT_EQ(depth, json_max_depth - 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"JSON: Nesting deeper than 512 levels"});

    std::string objects;
    for (int i = 0; i < 100000; i++)
        objects += "{\"a\":";
    json_value o(from_std(objects));
    EXPECT_EQ(o.kind, json_object);
    // Copies and destruction of the deepest allowed value stay on the stack.
    json_value copy = o;
    EXPECT_EQ(to_std(json_value_to_string(copy)), to_std(json_value_to_string(o)));
}

TEST(json, getters_on_missing_and_wrong_kinds)
{
    json_value v(str("{\"o\":{\"a\":[1,2]},\"s\":\"x\",\"n\":3}"));
    EXPECT_EQ(to_std(json_get_string(v, str("s"))), "x");
    EXPECT_TRUE(json_get_string(v, str("n")).is_empty());
    EXPECT_EQ(json_get_array(json_get_object(v, str("o")), str("a")).array().size(), 2u);
    EXPECT_TRUE(json_get_array(json_get_object(v, str("missing")), str("a")).array().empty());
    EXPECT_TRUE(json_get_array(v, str("s")).array().empty());
    EXPECT_TRUE(json_has_object(v, str("o")));
    EXPECT_FALSE(json_has_array(v, str("o")));
    EXPECT_TRUE(json_has_string(v, str("s")));
    EXPECT_FALSE(json_has_bool(v, str("s")));
    json_value arr(str("[1]"));
    EXPECT_TRUE(json_get_string(arr, str("0")).is_empty());
    // Setting a string on something that is no object does nothing.
    json_set_string(arr, str("k"), str("v"));
    EXPECT_EQ(to_std(json_value_to_string(arr)), "[1]");
    json_value existing(str("{\"k\":5}"));
    json_set_string(existing, str("k"), str("v"));
    EXPECT_EQ(to_std(json_value_to_string(existing)), "{\"k\":\"v\"}");
}

TEST(json, script_literal_evaluates_to_the_same_value_in_node)
{
    const char* docs[] = {
        "{\"a\":\"it's\"}",
        "{\"html\":\"</script><b>&amp;\"}",
        "{\"esc\":\"line\\nbreak \\\"quoted\\\" back\\\\slash\"}",
        "{\"u\":\"\xe2\x80\xa8 and \xe2\x80\xa9\"}",
        "[1,\n2,\r\n3]",
    };
    for (const char* doc : docs) {
        std::string lit = to_std(json_script_literal(str(doc)));
        EXPECT_EQ(lit.find("</"), std::string::npos) << lit;
        EXPECT_EQ(lit.find('\r'), std::string::npos) << lit;
        std::string script = "const fs=require('fs');const want=fs.readFileSync(0,'utf8');"
                             "const got=" + lit + ";"
                             "console.log(JSON.stringify(got)===JSON.stringify(JSON.parse(want)))";
        char path[] = "/tmp/pbx_script_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
        close(fd);
        EXPECT_EQ(peer_run(std::string("node ") + path, doc), "true\n") << lit;
        unlink(path);
    }
    EXPECT_EQ(to_std(escape_single_quotes(str("a'b''"))), "a\\'b\\'\\'");
}

// Read whole or not at all: what the lenient reading takes with a fault
// (a message, an open array, object or string, text after the value, a
// bound) is no whole document; its own grammar (single quotes, trailing
// commas, missing values) is.
TEST(json, whole_reading_takes_a_document_or_nothing)
{
    const json_limits limits{8, 20};
    struct {
        const char* in;
        const char* out;  // nullptr: not whole
    } cases[] = {
        {"{\"type\":\"extensions\",\"account_ext\":\"202\"}", "{\"account_ext\":\"202\",\"type\":\"extensions\"}"},
        {" [1,2,3]\r\n", "[1,2,3]"},
        {"{'a':'b'}", "{\"a\":\"b\"}"},
        {"[1,]", "[1]"},
        {"{\"a\":1,}", "{\"a\":1}"},
        {"{\"a\":}", "{\"a\":null}"},
        {"\"text\"", "\"text\""},
        {"{\"type\":\"extensions\",\"account_ext\":\"202\",", nullptr},
        {"{\"type\":\"extensions\",\"account_ext\":\"202\"", nullptr},
        {"{\"type\":\"extensions\",\"account_ext\":\"20", nullptr},
        {"[1,[2,{\"x\":true", nullptr},
        {"{a:1}", nullptr},
        {"[1 2]", nullptr},
        {"{\"a\":1}}", nullptr},
        {"{\"a\":1} garbage", nullptr},
        {"1 2", nullptr},
        {"garbage", nullptr},
        {"", nullptr},
        {"[[[[[[[[[1]]]]]]]]]", nullptr},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]", nullptr},
        {"[[[[[[[[1]]]]]]]]", "[[[[[[[[1]]]]]]]]"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]"},
    };
    for (const auto& c : cases) {
        json_value v;
        v.kind = json_object;
        const char* fault = json_parse_whole(from_std(c.in), v, limits);
        if (c.out) {
            EXPECT_EQ(fault, nullptr) << c.in << ": " << fault;
            EXPECT_EQ(to_std(json_value_to_string(v)), c.out) << c.in;
        } else {
            EXPECT_NE(fault, nullptr) << c.in;
            EXPECT_EQ(v.kind, json_null) << c.in;
        }
    }
}

// A request body: blank is null, a document is itself, anything else the
// empty object with one line saying why.
TEST(json, a_request_body_that_is_no_whole_document_reads_as_the_empty_object)
{
    log_capture log;
    EXPECT_EQ(json_request_body(str("  \r\n")).kind, json_null);
    EXPECT_EQ(to_std(json_value_to_string(json_request_body(str("{\"a\":\"1\"}")))), "{\"a\":\"1\"}");
    const json_value cut = json_request_body(str("{\"type\":\"extensions\",\"account_ext\":\"202\","));
    EXPECT_EQ(cut.kind, json_object);
    EXPECT_TRUE(cut.members.empty());
    std::vector<std::string> lines;
    for (const std::string& line : log.lines())
        if (line.rfind("JSON:", 0) == 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "JSON: a request body of 41 bytes is no whole document (an object the text ended in); "
                        "read as {}");
    // A million members are refused at the bound, not read.
    std::string many = "{";
    for (int i = 0; i < 1000000; i++)
        many += "\"k" + std::to_string(i) + "\":\"v\",";
    many += "\"end\":\"v\"}";
    const json_value big = json_request_body(from_std(many));
    EXPECT_EQ(big.kind, json_object);
    EXPECT_TRUE(big.members.empty());
    std::string deep(json_request_limits.max_depth + 1, '[');
    deep += std::string(json_request_limits.max_depth + 1, ']');
    EXPECT_TRUE(json_request_body(from_std(deep)).items.empty());
}
