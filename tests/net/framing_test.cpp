#include "net/framing.h"
#include "net/http_request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

str s(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

enum class kind { sip, http };

// The first whole HTTP request of the buffer as a server's receiver takes
// it: the head, then Content-Length bytes of body.
frame_status frame_http_message(const str& buffer, str& message)
{
    message.clear();
    const http_request_head h = frame_http_request_head(buffer);
    if (h.status != frame_status::complete)
        return h.status;
    if (h.content_length > int64_t(buffer.length()) - h.end)
        return frame_status::incomplete;
    message = buffer.substr(h.begin, h.end - h.begin + int(h.content_length));
    return frame_status::complete;
}

// Feeds the stream to a receiver in pieces of the given size and returns
// every message it cuts, as a stream receiver does it.
std::vector<std::string> feed(kind k, const std::string& stream, size_t piece, bool* refused = nullptr)
{
    std::vector<std::string> messages;
    str buffer;
    for (size_t at = 0; at < stream.size(); at += piece) {
        buffer.append(s(stream.substr(at, piece)));
        for (;;) {
            str message;
            const frame_status status =
                k == kind::sip ? frame_sip_message(buffer, message) : frame_http_message(buffer, message);
            if (status == frame_status::refused) {
                if (refused)
                    *refused = true;
                return messages;
            }
            if (status == frame_status::incomplete)
                break;
            messages.push_back(t(message));
            buffer = buffer.substr_from(buffer.skip_blank_prefix() + message.length());
        }
    }
    return messages;
}

const std::string invite =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.1;branch=z9hG4bK1\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "v=0\r\n";
const std::string options_compact =
    "OPTIONS sip:a@b SIP/2.0\r\n"
    "l: 3\r\n"
    "\r\n"
    "abc";
const std::string register_no_length =
    "REGISTER sip:b SIP/2.0\r\n"
    "Via: x\r\n"
    "\r\n";
const std::string lf_only =
    "NOTIFY sip:a SIP/2.0\n"
    "content-length:   4\n"
    "\n"
    "ab\r\n";

TEST(framing, sip_stream_cut_alike_byte_by_byte_and_whole)
{
    // Keep-alive CR LF pairs before and between messages are skipped.
    const std::string stream = "\r\n\r\n" + invite + "\r\n" + options_compact + register_no_length + lf_only;
    const std::vector<std::string> expected = {invite, options_compact, register_no_length, lf_only};
    for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(64), stream.size()})
        EXPECT_EQ(feed(kind::sip, stream, piece), expected) << "pieces of " << piece;
}

TEST(framing, http_stream_cut_alike_byte_by_byte_and_whole)
{
    const std::string get = "GET /index.html HTTP/1.1\r\nHost: pbx\r\n\r\n";
    const std::string post = "POST /rest HTTP/1.1\r\nHost: pbx\r\nContent-Length: 10\r\n\r\n{\"a\":\"bc\"}";
    const std::string put = "PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok";
    const std::string stream = get + post + put + get;
    const std::vector<std::string> expected = {get, post, put, get};
    for (size_t piece : {size_t(1), size_t(3), size_t(50), stream.size()})
        EXPECT_EQ(feed(kind::http, stream, piece), expected) << "pieces of " << piece;
}

struct sip_case {
    const char* name;
    std::string buffer;
    std::string message; // "" when incomplete
};

TEST(framing, sip_cases)
{
    const std::vector<sip_case> cases = {
        {"body one byte short", "M sip:a SIP/2.0\r\nContent-Length: 4\r\n\r\nabc", ""},
        {"body complete", "M sip:a SIP/2.0\r\nContent-Length: 4\r\n\r\nabcd", "M sip:a SIP/2.0\r\nContent-Length: 4\r\n\r\nabcd"},
        {"no length header keeps trailing bytes", "M a\r\n\r\nextra", "M a\r\n\r\n"},
        {"only keep-alives", "\r\n\r\n\r\n", ""},
        {"no blank line yet", "M sip:a SIP/2.0\r\nVia: x\r\n", ""},
        {"CR CR ends the header block", "M a\rl: 1\r\rxy", "M a\rl: 1\r\rx"},
        {"lower-case name", "M a\r\ncontent-length: 2\r\n\r\nxyz", "M a\r\ncontent-length: 2\r\n\r\nxy"},
        {"value that is no number refuses the message", "M a\r\nContent-Length: abc\r\n\r\nxyz", ""},
        {"colons before the compact name", "M a\r\n:l: 2\r\n\r\nxyz", "M a\r\n:l: 2\r\n\r\nxy"},
        {"upper-case compact name", "M a\r\nL: 1\r\n\r\nxyz", "M a\r\nL: 1\r\n\r\nx"},
        {"leading NUL and blanks skipped", std::string("\0 \t\r\nM a\r\n\r\n", 12), "M a\r\n\r\n"},
    };
    for (const sip_case& c : cases) {
        EXPECT_EQ(t(cut_sip_message(s(c.buffer))), c.message) << c.name;
        // The status alone, as a datagram's receiver asks for it, is the
        // one the cut answers.
        str message;
        EXPECT_EQ(frame_sip_status(s(c.buffer)), frame_sip_message(s(c.buffer), message)) << c.name;
    }
}

TEST(framing, folded_and_odd_headers_read_as_the_parser_reads_them)
{
    // Every prefix of each text, so that the incomplete states agree too.
    const std::vector<std::string> texts = {
        invite,
        options_compact,
        lf_only,
        "M a\r\nContent-Length:\r\n 3\r\n\r\nabcdef",
        "M a\r\nContent-Length\r\n : 2\r\n\r\nabc",
        "M a\r\nContent-\r\n Length: 2\r\n\r\nabc",
        "M a\r\n l: 2\r\nVia: x\r\n\r\nabc",
        "M a\r\n   \r\n\tl: 1\r\n\r\nab",
        "M a\r\nVia: x\r\n\tl: 9\r\nL : 2\r\n\r\nabc",
        "M a\r\nl: 2\r\nContent-Length: 2\r\n\r\nabc",
        "M a\r\nl: 2\r\nContent-Length: 3\r\n\r\nabc",
        "M a\r\nl: 2\r\n  \t \r\n\r\nabc",
        "M a\r\nl:: 1\r\nX-Content-Length: 7\r\nContent-Lengths: 7\r\n\r\nab",
        "M a\r\nNoColon\r\n\r\n",
        "M a\nl: 1\n 2\r\rxyz\r\n",
        "M a\r\nContent-Length: 1\r\n \r\n\r\nxy",
        // Names told apart by their first letter, in any case, folded or
        // not, and lines longer than the blocks the line ends are looked
        // for in.
        "M a\r\nCONTENT-LENGTH: 2\r\n\r\nabc",
        "M a\r\ncONTENT-lENGTH :2\r\nL:2\r\n\r\nabc",
        "M a\r\n \tcontent-length: 2\r\n\r\nabc",
        "M a\r\nCall-ID: x\r\n Content-Length: 5\r\nl: 1\r\n\r\nabc",
        "M a\r\nc: text/plain\r\nContact: <sip:a@b>\r\nl: 2\r\n\r\nabc",
        "M a\r\nX-Long-Header-Name-Over-Sixteen: 0123456789abcdef0123\r\nContent-Length: 3\r\n\r\nabcd",
        "M a\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-0123456789\rContent-Length: 2\n\nab",
        "M a\r\nSubject: a subject line that runs past one block\r\n  and is folded\r\nl: 1\r\n\r\nab",
        "M a\r\nl\r\n : 1\r\n\r\nab",
        "M a\r\n:l: 1\r\n\r\nab",
        // The usual length header read in one pass, and its near misses.
        "M a\r\nContent-Length \t: 2 \t\r\n\r\nabc",
        "M a\r\nl\t:\t 2\r\n\r\nab",
        "M a\r\nL::2\r\n\r\nab",
        "M a\r\nContent-Length:\r\n\r\nab",
        "M a\r\nContent-Length: 2 x\r\n\r\nab",
        "M a\r\nContent-Length x: 2\r\n\r\nab",
        "M a\r\nContent-Length\r\n\r\nab",
        "M a\r\nlx: 2\r\nl : 1\r\n\r\nab",
        // Names that end in each place of the blocks of sixteen.
        "M a\r\nX-Fifteen-Bytes: 1\r\nX-Sixteen-Bytes-: 2\r\nX-Seventeen-Bytes: 3\r\nl: 1\r\n\r\nab",
        "M a\r\nX-A-Name-Of-Thirty-One-Bytes-Ab: 1\r\nX-A-Name-Of-Thirty-Two-Bytes-Abc:2\r\nl: 1\r\n\r\nab",
        "M a\r\nX-A-Name-Without-Any-Colon-At-All-Here\r\nl: 1\r\n\r\nab",
    };
    for (const std::string& text : texts) {
        for (size_t cut = 0; cut <= text.size(); cut++) {
            const str buffer = s(text.substr(0, cut));
            int start = 0;
            sip_line_end(buffer, 0, start);
            sip_content_length length;
            const int end = sip_header_block_end(buffer, start, length);
            // As the parser reads the same block.
            sip_header_reader reader(buffer, start);
            sip_content_length expected;
            str line;
            while (reader.next(line)) {
                str name;
                str value;
                split_sip_header(line, name, value);
                if (is_content_length_name(name))
                    expected.add(value);
            }
            const std::string shown = text.substr(0, cut);
            EXPECT_EQ(end, reader.block_ended() ? reader.body_start() : -1) << shown;
            EXPECT_EQ(length.count, expected.count) << shown;
            EXPECT_EQ(length.invalid, expected.invalid) << shown;
            EXPECT_EQ(length.value, expected.value) << shown;
        }
    }
}

// A line ends at its first CR or LF; CR LF counts as one end, and the next
// line starts after it. Without either the line runs to the end of the text.
TEST(framing, sip_line_end_finds_the_first_cr_or_lf)
{
    struct line_case {
        std::string text;
        int pos;
        int end;
        int next;
    };
    const line_case cases[] = {
        {"abc\r\ndef", 0, 3, 5},     {"abc\ndef", 0, 3, 4},       {"abc\rdef", 0, 3, 4},
        {"abc\n\rdef", 0, 3, 4},     {"ab\rc\nd", 0, 2, 3},      {"abc", 0, 3, 3},
        {"", 0, 0, 0},               {"\r\nabc", 0, 0, 2},       {"\nabc", 0, 0, 1},
        {"abc\r", 0, 3, 4},          {"abc\r\ndef\r\n", 5, 8, 10}, {"abc\r\ndef", 5, 8, 8},
        {"abc\r\n", 5, 5, 5},        {"abc", 7, 3, 3},           {"ab\ncd", -4, 2, 3},
        {"a\r\r\nb", 0, 1, 2},      {"a\r\r\nb", 2, 2, 4},     {std::string("a\0b\nc", 5), 0, 3, 4},
    };
    for (const line_case& c : cases) {
        int next = -1;
        const int end = sip_line_end(s(c.text), c.pos, next);
        EXPECT_EQ(end, c.end) << c.text << " from " << c.pos;
        EXPECT_EQ(next, c.next) << c.text << " from " << c.pos;
    }
}

// Lines of every length up to past a few blocks of sixteen bytes, each
// line end at every position, read from several starts: as a byte by byte
// scan finds them.
TEST(framing, sip_line_end_at_every_place_of_long_lines)
{
    const std::string ends[] = {"\r\n", "\n", "\r", "\n\r", "\r\r", ""};
    for (int length = 0; length <= 50; length++) {
        for (const std::string& line_end : ends) {
            const std::string text = std::string(size_t(length), 'x') + line_end + "tail\r\n";
            for (int pos = 0; pos <= length && pos < 20; pos++) {
                int expected_end = pos;
                while (expected_end < int(text.size()) && text[size_t(expected_end)] != '\r' &&
                       text[size_t(expected_end)] != '\n')
                    expected_end++;
                int expected_next = expected_end + 1;
                if (text[size_t(expected_end)] == '\r' && text[size_t(expected_end) + 1] == '\n')
                    expected_next++;
                int next = -1;
                const int end = sip_line_end(s(text), pos, next);
                EXPECT_EQ(end, expected_end) << length << " bytes, from " << pos;
                EXPECT_EQ(next, expected_next) << length << " bytes, from " << pos;
            }
            // The same line as the whole text: no line end past it.
            const std::string alone = std::string(size_t(length), 'y') + line_end;
            int next = -1;
            const int end = sip_line_end(s(alone), 0, next);
            EXPECT_EQ(end, length) << "alone, " << length << " bytes";
            const int expected_next = line_end.empty() ? length : (line_end == "\r\n" ? length + 2 : length + 1);
            EXPECT_EQ(next, expected_next) << "alone, " << length << " bytes";
        }
    }
}

// The lines the parser is given: continuations joined with one blank (a
// continuation of nothing is a line of its own), blank-only continuations
// dropped, an empty line ending the block. One line, name and value are
// read into again and again, as the parser does, so that a value that views
// the text already moves its view: each must still read as a fresh split.
TEST(framing, header_reader_hands_out_unfolded_lines)
{
    struct reader_case {
        std::string text;
        std::vector<std::string> lines;
        int body;  // where the body starts; -1 when no empty line ended the block
    };
    const reader_case cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody", {"A: 1", "B: 2"}, 14},
        {"A: 1\r\n 2\r\n\t3\r\nB: x\r\n\r\n", {"A: 1 2 3", "B: x"}, 22},
        {" lead\r\nA: 1\r\n\r\n", {" lead", "A: 1"}, 15},
        {"A: 1\r\n   \r\nB: 2", {"A: 1", "B: 2"}, -1},
        {"A: 1\nB: 2\rC: 3\r\n\r\n", {"A: 1", "B: 2", "C: 3"}, 18},
        {"", {}, -1},
        {"\r\n", {}, 2},
        {"A: 1\r\n 2\r\nB: 3\r\n 4\r\nC: 5\r\n", {"A: 1 2", "B: 3 4", "C: 5"}, -1},
        {"A\r\n \r\n x\r\n", {"A x"}, -1},
        {"Via: a\r\nVia: b\r\nTo: <sip:x@y>;tag=1\r\nl: 0\r\n\r\n", {"Via: a", "Via: b", "To: <sip:x@y>;tag=1", "l: 0"}, 45},
    };
    for (const reader_case& c : cases) {
        const str text = s(c.text);
        sip_header_reader reader(text, 0);
        std::vector<std::string> lines;
        str line;
        str name;
        str value;
        while (reader.next(line)) {
            lines.push_back(t(line));
            split_sip_header(line, name, value);
            str fresh_name;
            str fresh_value;
            split_sip_header(s(t(line)), fresh_name, fresh_value);
            EXPECT_EQ(t(name), t(fresh_name)) << c.text;
            EXPECT_EQ(t(value), t(fresh_value)) << c.text;
        }
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(reader.block_ended() ? reader.body_start() : -1, c.body) << c.text;
    }
}

TEST(framing, split_sip_header_cases)
{
    struct row {
        std::string line, name, value;
    } rows[] = {
        {"Via: SIP/2.0/UDP h:5060;branch=z", "Via", "SIP/2.0/UDP h:5060;branch=z"},
        {"  l :  3 \t", "l", "3"},
        {"To:", "To", ""},
        {"To:::  x", "To", "x"},
        {"::From: a", "From", "a"},
        {":::", "", ""},
        {"", "", ""},
        {"NoColon", "NoColon", ""},
        {" \t : v", "", "v"},
        {std::string("A\rB: c", 6), "A", "c"},   // the name stops at a line end, the value after the colons
        {"Name:\t \r\n", "Name", ""},
        {"A\nB: c", "A", "c"},
        {"\xc3\xa9t\xc3\xa9\xff: v", "\xc3\xa9t\xc3\xa9\xff", "v"},  // bytes above 127 belong to the name
        // Names long enough to be looked through sixteen bytes at a time,
        // their end in each place of a block.
        {"X-Fifteen-Bytes: 1", "X-Fifteen-Bytes", "1"},
        {"X-Sixteen-Bytes-: 2", "X-Sixteen-Bytes-", "2"},
        {"X-Seventeen-Bytes: 3", "X-Seventeen-Bytes", "3"},
        {"X-A-Name-Of-Thirty-Two-Bytes-Abc:4", "X-A-Name-Of-Thirty-Two-Bytes-Abc", "4"},
        {std::string("X-Sixteen-Bytes-\rB: c", 21), "X-Sixteen-Bytes-", "c"},
        {"X-A-Name-Without-Any-Colon-At-All", "X-A-Name-Without-Any-Colon-At-All", ""},
        {"X-Twenty-Byte-Name- \t: v", "X-Twenty-Byte-Name-", "v"},
    };
    for (const row& r : rows) {
        str name("stale");
        str value("stale");
        split_sip_header(s(r.line), name, value);
        EXPECT_EQ(t(name), r.name) << r.line;
        EXPECT_EQ(t(value), r.value) << r.line;
        // As the general field and trim readers cut it.
        const str trim(" \t\r\n");
        EXPECT_EQ(t(name), t(s(r.line).field(0, ':').trim(trim))) << r.line;
        EXPECT_EQ(t(value), t(s(r.line).fields_from(1, ':').trim(trim))) << r.line;
    }
}

// The length's name in any letter case, and the names one byte off it,
// which the framing passes over (the header block still ends where it ends).
TEST(framing, content_length_name_in_any_case_and_near_misses)
{
    const struct {
        const char* name;
        bool length;
    } rows[] = {
        {"Content-Length", true}, {"content-length", true}, {"CONTENT-LENGTH", true}, {"cOnTeNt-LeNgTh", true},
        {"l", true},              {"L", true},              {"Content\rLength", false}, {"Content_Length", false},
        {"Content-Lengtx", false}, {"Kontent-Length", false}, {"Content-Lengt", false}, {"Content-Lengths", false},
        {"Content\x0dLength", false}, {"CONTENT\x0dLENGTH", false}, {"Content-Length-", false}, {"m", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = r.name;
        const str value = s(name);
        EXPECT_EQ(is_content_length_bytes(value.bytes(), value.length()), r.length);
        EXPECT_EQ(is_content_length_name(value), r.length);
        // The framing takes the body's length from the header only under
        // such a name.
        const str message = s("INFO sip:a@b SIP/2.0\r\n" + name + ": 2\r\n\r\nxyz");
        str framed;
        EXPECT_EQ(frame_sip_message(message, framed), frame_status::complete);
        EXPECT_EQ(t(framed).size(), message.length() - (r.length ? 1u : 3u));
    }
}

TEST(framing, negative_and_huge_lengths_refuse_the_message)
{
    // A length that is no number (for SIP) leaves the header block, which
    // the receiver hands on for the answer; one that is only too long
    // leaves nothing.
    struct refused_case {
        std::string buffer;
        std::string head;
    };
    const std::vector<refused_case> refused = {
        {"M a\r\nContent-Length: -5\r\n\r\nabc", "M a\r\nContent-Length: -5\r\n\r\n"},
        {"M a\r\nl: -1\r\n\r\n", "M a\r\nl: -1\r\n\r\n"},
        {"M a\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "M a\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        // 2^32 + 5 must not wrap to 5.
        {"M a\r\nContent-Length: 4294967301\r\n\r\nabcde", "M a\r\nContent-Length: 4294967301\r\n\r\n"},
        {"M a\r\nContent-Length: 16777217\r\n\r\n", ""},
    };
    for (const refused_case& c : refused) {
        str message;
        EXPECT_EQ(frame_sip_message(s(c.buffer), message), frame_status::refused) << c.buffer;
        EXPECT_EQ(frame_sip_status(s(c.buffer)), frame_status::refused) << c.buffer;
        EXPECT_EQ(t(message), c.head) << c.buffer;
        EXPECT_TRUE(cut_sip_message(s(c.buffer)).is_empty());
    }
    // The same length is acceptable for HTTP, which waits for the body
    // (the limit of its route is the receiver's to apply).
    str message;
    EXPECT_EQ(frame_http_message(s("PUT / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n"), message),
              frame_status::incomplete);
    EXPECT_EQ(frame_http_request_head(s("PUT / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n")).content_length,
              2147483647);
    // A refused message in a stream stops the framing there.
    bool stopped = false;
    EXPECT_EQ(feed(kind::sip, invite + "M a\r\nl: -2\r\n\r\n" + invite, 1, &stopped), std::vector<std::string>{invite});
    EXPECT_TRUE(stopped);
}

TEST(framing, parse_length_value_reads_64_bits)
{
    EXPECT_EQ(parse_length_value(s(" \t42abc")), 42);
    EXPECT_EQ(parse_length_value(s("+7")), 7);
    EXPECT_EQ(parse_length_value(s("-7")), -7);
    EXPECT_EQ(parse_length_value(s("")), 0);
    EXPECT_EQ(parse_length_value(s("4294967301")), 4294967301LL);
    EXPECT_EQ(parse_length_value(s("123456789012345678901234567890")), INT64_MAX);
}

TEST(framing, http_expect_is_reported_before_the_body)
{
    EXPECT_EQ(frame_http_request_head(s("PUT /x HTTP/1.1\r\nExpect: 100-continue")).status, frame_status::incomplete);
    const http_request_head waiting =
        frame_http_request_head(s("PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    EXPECT_EQ(waiting.status, frame_status::complete);
    EXPECT_EQ(t(waiting.expect), "100-continue");
    str message;
    EXPECT_EQ(frame_http_message(s("PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"), message),
              frame_status::incomplete);
    const http_request_head get = frame_http_request_head(s("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(t(get.head), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(t(get.expect), "");
}

TEST(framing, host_and_port_text)
{
    struct row {
        const char* text;
        const char* host;
        const char* port;
    };
    const row rows[] = {
        {"[2001:db8::1]:5061", "2001:db8::1", "5061"},
        {"[2001:db8::1]", "2001:db8::1", ""},
        {"2001:db8::1", "2001", "db8::1"},
        {"pbx.example.com", "pbx.example.com", ""},
        {" host :5060;transport=tcp", "host", "5060;transport=tcp"},
        {"192.0.2.1:80", "192.0.2.1", "80"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(t(get_host_from_hostport(s(r.text))), r.host) << r.text;
        EXPECT_EQ(t(get_port_from_hostport(s(r.text))), r.port) << r.text;
    }
}

TEST(framing, small_text_helpers)
{
    EXPECT_TRUE(has_line(s("a\r\nline two\nc"), s("line two")));
    EXPECT_FALSE(has_line(s("a\r\nline two\nc"), s("line")));
    EXPECT_TRUE(in_blank_list(s("a"), s("a b")));
    EXPECT_FALSE(in_blank_list(s("A"), s("a b")));
    EXPECT_FALSE(in_blank_list(s("a b"), s("a b")));
    EXPECT_TRUE(in_blank_list(s("anything"), str()));
    EXPECT_EQ(t(tag_content(s("<Root><Name attr=\"1\">Alice</NAME></Root>"), s("name"))), "alice");
    EXPECT_EQ(t(tag_content(s("<a>x</b>"), s("a"))), "");
    EXPECT_EQ(t(tag_content(s("<names>x</name>"), s("name"))), "x");
    EXPECT_EQ(t(strip_trailing_slash(s("/a/"))), "/a");
    EXPECT_EQ(t(strip_trailing_slash(s("a\\"))), "a");
    EXPECT_EQ(t(strip_trailing_slash(s("a"))), "a");
    EXPECT_EQ(t(utf8_encode_bmp(0x41)), "A");
    EXPECT_EQ(t(utf8_encode_bmp(0xe9)), "\xc3\xa9");
    EXPECT_EQ(t(utf8_encode_bmp(0x20ac)), "\xe2\x82\xac");
}

TEST(framing, sip_token_characters_follow_rfc_3261)
{
    const std::string extra = "-.!%*_+`'~";
    for (int b = 0; b < 256; b++) {
        const unsigned char c = static_cast<unsigned char>(b);
        const bool expected = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                              extra.find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(is_sip_token_char(&c), expected) << b;
    }
}

} // namespace
