#include "core/xml.h"

#include "core/random.h"
#include "core/str.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

std::vector<std::string> attrs(const xml_element& e)
{
    std::vector<std::string> out;
    for (const str& a : e.attributes)
        out.push_back(s(a));
    return out;
}

// Runs xmllint over the text; true when it reads it without complaint.
bool xmllint_accepts(const std::string& xml)
{
    char path[] = "/tmp/pbx_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    std::string cmd = std::string("xmllint --noout ") + path;
    int status = written ? std::system(cmd.c_str()) : -1;
    unlink(path);
    return status == 0;
}

} // namespace

TEST(xml, skip_flag_passes_declaration_and_comment)
{
    str doc("<?xml version=\"1.0\"?>\r\n<!-- note -->\n<root a=\"1\"><x>1</x></root>");
    xml_element root(doc, true);
    EXPECT_EQ(s(root.get_name()), "root");
    EXPECT_EQ(s(root.get_attribute("a")), "1");
    EXPECT_EQ(s(root.get_text()), "<x>1</x>");
    xml_element flat(doc, false);
    EXPECT_TRUE(flat.get_name().is_empty());
}

TEST(xml, parsing_edge_cases)
{
    // A DOCTYPE's '>' does not end a piece: it and the root are one nameless piece.
    EXPECT_TRUE(xml_element(str("<!DOCTYPE r><r>1</r>"), true).get_name().is_empty());

    // CDATA is not recognised: its markers stay in the text.
    xml_element cdata(str("<a><![CDATA[x<y>]]></a>"), true);
    EXPECT_EQ(s(cdata.get_name()), "a");
    EXPECT_EQ(s(cdata.get_text()), "<![CDATA[x<y>]]>");

    // Entities: decoded by get_value, kept by get_text; numeric references stay.
    xml_element v(str("<v>a&amp;b &#39; &aquot; &lt;&gt;&apos;&quot;</v>"), false);
    EXPECT_EQ(s(v.get_value()), "a&b &#39; \" <>'\"");
    EXPECT_EQ(s(v.get_text()), "a&amp;b &#39; &aquot; &lt;&gt;&apos;&quot;");
    EXPECT_EQ(s(xml_unescape("&amp;lt;")), "&lt;");
    EXPECT_EQ(s(xml_unescape("&amp")), "&amp");

    // An unquoted value holding '/' ends the start tag there.
    xml_element slash(str("<a href=x/y>t</a>"), false);
    EXPECT_EQ(attrs(slash), std::vector<std::string>({"href=x"}));
    EXPECT_EQ(s(slash.get_text()), ">t");

    // Single quotes do not protect a space.
    xml_element single(str("<a t='x y'/>"), false);
    EXPECT_EQ(attrs(single), std::vector<std::string>({"t='x", "y'"}));

    // Double quotes do.
    xml_element dbl(str("<a t=\"x y\" u = 'v'/>"), false);
    EXPECT_EQ(attrs(dbl), std::vector<std::string>({"t=\"x y\"", "u", "=", "'v'"}));
    EXPECT_EQ(s(dbl.get_attribute("t")), "x y");
    EXPECT_TRUE(dbl.get_attribute("u").is_empty());
    EXPECT_TRUE(dbl.get_attribute("missing").is_empty());

    // Attribute value forms.
    xml_element forms(str("<a s='1&amp;2' b=plain e=\"\" q=\"&quot;\"/>"), false);
    EXPECT_EQ(s(forms.get_attribute("s")), "1&2");
    EXPECT_EQ(s(forms.get_attribute("b")), "plain");
    EXPECT_EQ(s(forms.get_attribute("e")), "");
    EXPECT_EQ(s(forms.get_attribute("q")), "\"");
    EXPECT_EQ(s(xml_unquote("\"")), "");
    EXPECT_EQ(s(xml_unquote("'x\"")), "'x\"");

    // A start tag without a closing tag has no inner text.
    EXPECT_TRUE(xml_element(str("<a>text"), false).get_text().is_empty());
    // The closing tag's name is not compared.
    EXPECT_EQ(s(xml_element(str("<a>x</b>"), false).get_text()), "x");
    // White space after '<'.
    EXPECT_EQ(s(xml_element(str("  < a>x</a>"), false).get_name()), "a");
    // Text before any '<' gives no element.
    EXPECT_TRUE(xml_element(str("plain"), false).get_name().is_empty());
    EXPECT_TRUE(xml_element(str(""), true).get_name().is_empty());
}

TEST(xml, taking_pieces)
{
    struct take_case {
        const char* text;
        std::vector<std::string> pieces;
    };
    const std::vector<take_case> cases = {
        {"<a>1</a><b/>", {"<a>1</a>", "<b/>"}},
        {"<?xml version=\"1.0\"?><!-- c --><r><x/></r>", {"<?xml version=\"1.0\"?>", "<!-- c -->", "<r><x/></r>"}},
        {" \n<a><a>x</a></a> tail", {" \n<a><a>x</a></a>", " tail"}},
        {"no markup", {"no markup"}},
        // A closing tag without its start tag takes the depth below 0.
        {"</x>rest<y/>", {"</x>rest<y/>"}},
        {"<a>unclosed", {"<a>unclosed"}},
    };
    for (const take_case& c : cases) {
        str text(c.text);
        std::vector<std::string> got;
        while (!text.is_empty())
            got.push_back(s(xml_take_element(text)));
        EXPECT_EQ(got, c.pieces) << c.text;
    }

    str partial("<a><b>1</b>");
    EXPECT_TRUE(xml_take_complete_element(partial).is_empty());
    EXPECT_EQ(s(partial), "<a><b>1</b>");
    str whole("<a><b>1</b>");
    EXPECT_EQ(s(xml_take_element(whole)), "<a><b>1</b>");
    EXPECT_TRUE(whole.is_empty());
    str complete("<a>1</a><b>");
    EXPECT_EQ(s(xml_take_complete_element(complete)), "<a>1</a>");
    EXPECT_EQ(s(complete), "<b>");
}

TEST(xml, walking_named_children)
{
    struct walk_case {
        const char* text;
        std::vector<std::string> names;
    };
    const std::vector<walk_case> cases = {
        {"<a>1</a><b/>", {"a", "b"}},
        // Declarations, comments and text between elements are passed over.
        {"<?xml version=\"1.0\"?> text <!-- c --><r><x/></r>\n", {"r"}},
        // One level only: a grandchild is not visited.
        {"<p><q><r/></q></p><s/>", {"p", "s"}},
        {"", {}},
        {"no markup", {}},
        {"<a>unclosed", {"a"}},
    };
    for (const walk_case& c : cases) {
        std::vector<std::string> got;
        xml_for_each_child(str(c.text), [&](const xml_element& e) { got.push_back(s(e.name)); });
        EXPECT_EQ(got, c.names) << c.text;
    }

    // A visit returning false ends the walk.
    std::vector<std::string> until;
    xml_for_each_child(str("<a/><stop/><b/>"), [&](const xml_element& e) {
        until.push_back(s(e.name));
        return e.name != "stop";
    });
    EXPECT_EQ(until, (std::vector<std::string>{"a", "stop"}));
}

TEST(xml, taking_matching_elements)
{
    str text("<ev><x>1</x></ev><ev>2</ev>");
    EXPECT_EQ(s(xml_take_matching_element(text)), "<ev><x>1</x></ev>");
    EXPECT_EQ(s(text), "<ev>2</ev>");
    // An opening tag with attributes never matches: everything is dropped.
    str attributed("<ev a=\"1\">x</ev>");
    EXPECT_TRUE(xml_take_matching_element(attributed).is_empty());
    EXPECT_TRUE(attributed.is_empty());
    // Text that does not begin with '<' gives up one byte.
    str lead("x<a></a>");
    EXPECT_EQ(s(xml_take_matching_element(lead)), "x");
    EXPECT_EQ(s(lead), "<a></a>");
}

TEST(xml, child_values)
{
    xml_element root(str("<r><a>1</a><b>x&amp;y</b><a>2</a><!-- c --><c/></r>"), true);
    str a("default"), b, c("keep"), d("none");
    xml_child_values(root, "a", a, "b", b, "d", d);
    EXPECT_EQ(s(a), "2"); // the last child of a name wins
    EXPECT_EQ(s(b), "x&y");
    EXPECT_EQ(s(d), "none");
    xml_child_texts(root, "b", b, "c", c);
    EXPECT_EQ(s(b), "x&amp;y");
    EXPECT_EQ(s(c), ""); // <c/> has an empty text
    str one;
    xml_child_values(root, "a", one);
    EXPECT_EQ(s(one), "2");
    str v1, v2, v3, v4, v5;
    xml_child_texts(root, "a", v1, "a", v2, "b", v3, "c", v4, "zz", v5);
    EXPECT_EQ(s(v1), "2");
    EXPECT_EQ(s(v2), ""); // only the first equal name takes the value
    EXPECT_EQ(s(v3), "x&amp;y");
}

TEST(xml, writing)
{
    xml_element empty_named(false);
    empty_named.set_name("e");
    EXPECT_EQ(s(empty_named.to_string(false)), "<e/>");
    EXPECT_TRUE(xml_element(false).to_string(true).is_empty());

    xml_element root(true);
    root.set_name("root");
    root.add_attribute("v", "1");
    root.add_child(xml_element(str("a"), "x<y"));
    root.add_child(xml_element(str("b"), "2"));
    EXPECT_EQ(s(root.to_string(true)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<root v=\"1\">\r\n  <a>x&lt;y</a>\r\n  <b>2</b>\r\n</root>");

    xml_element flat(false);
    flat.set_name("root");
    flat.add_child(xml_element(str("a"), "1"));
    flat.add_child(xml_element(false)); // nameless: adds nothing
    EXPECT_TRUE(flat.has_children);
    flat.add_text("t&");
    EXPECT_FALSE(flat.has_children);
    EXPECT_EQ(s(flat.to_string(false)), "<root><a>1</a>t&amp;</root>");

    // Nested children gain two spaces per level; a line break in a child's
    // text becomes CR LF and the indentation.
    xml_element inner(true);
    inner.set_name("inner");
    inner.add_child(xml_element(str("v"), "l1\nl2"));
    xml_element outer(true);
    outer.set_name("outer");
    outer.add_child(inner);
    EXPECT_EQ(s(outer.to_string(false)),
              "<outer>\r\n  <inner>\r\n    <v>l1\r\n    l2</v>\r\n  </inner>\r\n</outer>");
}

TEST(xml, attribute_round_trip)
{
    const char* values[] = {"plain", "a\"b", "a&b", "&amp;", "<tag>", "it's", "", "x y", "a/>b", "-->"};
    for (const char* value : values) {
        xml_element e(false);
        e.set_name("e");
        e.add_attribute("k", value);
        str written = e.to_string(false);
        xml_element back(written, true);
        EXPECT_EQ(s(back.get_attribute("k")), value) << s(written);
    }
    xml_element q(false);
    q.set_name("e");
    q.add_attribute("k", "a\"b&");
    EXPECT_EQ(s(q.to_string(false)), "<e k=\"a&quot;b&amp;\"/>");
}

TEST(xml, escape)
{
    EXPECT_EQ(s(xml_escape("'\"&<>x")), "&apos;&quot;&amp;&lt;&gt;x");
    EXPECT_EQ(s(xml_escape("&amp;")), "&amp;amp;");
    EXPECT_EQ(s(xml_escape("")), "");
    EXPECT_TRUE(xml_is_space('\t') && xml_is_space(' ') && !xml_is_space('x'));
    EXPECT_TRUE(xml_is_name_char(':') && xml_is_name_char('-') && !xml_is_name_char('/'));
}

// A document nested deeper than the limit is refused as a nameless element;
// one at the limit reads.
TEST(xml, nesting_limit)
{
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; i++) {
            open += "<n>";
            close = "</n>" + close;
        }
        return str((open + "x" + close).c_str());
    };
    EXPECT_EQ(s(xml_element(nested(xml_max_depth), true).get_name()), "n");
    EXPECT_TRUE(xml_element(nested(xml_max_depth + 1), true).get_name().is_empty());
    // Deep unclosed junk is refused too, without any recursion.
    std::string junk(200000, '<');
    EXPECT_TRUE(xml_element(str(junk.c_str()), true).get_name().is_empty());
}

// What the writer produces is well-formed XML to a standard reader, and it
// reads back to the values that were written.
TEST(xml, written_documents_pass_xmllint)
{
    const char* pieces[] = {"a", "Z", "0", " ", "&", "<", ">", "\"", "'", "\xc3\xa4", "\xe2\x82\xac",
                            "&amp;", "]]>", "\t", "-", "--", "/", "?"};
    std::string doc_all;
    for (int round = 0; round < 40; round++) {
        bool breaks = round % 2 == 0;
        xml_element root(breaks);
        root.set_name("root");
        std::vector<std::string> values;
        for (int child = 0; child < 6; child++) {
            std::string value;
            int length = static_cast<int>(random_below(12));
            for (int i = 0; i < length; i++)
                value += pieces[random_below(sizeof pieces / sizeof pieces[0])];
            values.push_back(value);
            xml_element c(breaks);
            c.set_name(("c" + std::to_string(child)).c_str());
            c.add_attribute("v", value.c_str());
            c.add_child(xml_element(str("val"), value.c_str()));
            c.add_text(value.c_str());
            root.add_child(c);
        }
        str out = root.to_string(true);
        std::string text = s(out);
        ASSERT_TRUE(xmllint_accepts(text)) << text;

        xml_element back(out, true);
        ASSERT_EQ(s(back.get_name()), "root");
        str rest = back.get_text();
        int child = 0;
        while (!rest.is_empty()) {
            xml_element c(xml_take_element(rest), false);
            if (c.get_name().is_empty())
                continue;
            ASSERT_LT(child, 6);
            EXPECT_EQ(s(c.get_attribute("v")), values[child]);
            str val;
            xml_child_values(c, "val", val);
            EXPECT_EQ(s(val), values[child]);
            child++;
        }
        EXPECT_EQ(child, 6);
    }
}

namespace {

struct document_case {
    const char* text;
    bool complete;
    const char* root;
};

// Where xmllint and the check can disagree: undeclared entity names (the
// check reads references by their form only).
const document_case document_cases[] = {
    {"<a/>", true, "a"},
    {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><x>1</x><y/></pbx-config>", true, "pbx-config"},
    {"\xEF\xBB\xBF<a>text &amp; &#65; &#x41; &lt;</a>", true, "a"},
    {"<!-- c --><!DOCTYPE a [<!ELEMENT a ANY>]><a b='1' c = \"2\"><![CDATA[<not a tag>]]><?pi x?></a>\n"
     "<!-- after -->\n",
     true, "a"},
    {"<a><b><c/></b></a>  \r\n", true, "a"},
    {"", false, ""},
    {"   ", false, ""},
    {"text", false, ""},
    {"<a>", false, ""},
    {"<a><b></b>", false, ""},
    {"<a><b></a></b>", false, ""},
    {"<a></b>", false, ""},
    {"<a></a><b></b>", false, ""},
    {"<a></a>trailing", false, ""},
    {"<a>x</a", false, ""},
    {"<a>x</", false, ""},
    {"<a b=1></a>", false, ""},
    {"<a b=\"1></a>", false, ""},
    {"<a b=\"<\"></a>", false, ""},
    {"<a>&amp</a>", false, ""},
    {"<a>& b</a>", false, ""},
    {"<a><!-- open</a>", false, ""},
    {"<a><![CDATA[x</a>", false, ""},
    {"<a/><?pi", false, ""},
    {"<1a/>", false, ""},
    {"<a></a >", true, "a"},
    {"<a>x</a b>", false, ""},
    {"<pbx-config><random>abc</random><log_length>1", false, ""},
};

}  // namespace

TEST(xml, complete_documents_agree_with_xmllint)
{
    for (const document_case& c : document_cases) {
        str root("unchanged");
        EXPECT_EQ(xml_is_complete_document(str(c.text), &root), c.complete) << c.text;
        EXPECT_EQ(s(root), c.root) << c.text;
        EXPECT_EQ(xmllint_accepts(c.text), c.complete) << "xmllint on " << c.text;
    }
    // Every cut of a document before the end of its root is incomplete.
    const std::string whole = document_cases[3].text;
    for (size_t cut = 0; cut < whole.rfind("</a>") + 4; cut++)
        EXPECT_FALSE(xml_is_complete_document(str(whole.substr(0, cut).c_str()), nullptr)) << cut;
    // Nesting past the limit is refused.
    std::string deep;
    for (int i = 0; i <= xml_max_depth; i++)
        deep += "<d>";
    for (int i = 0; i <= xml_max_depth; i++)
        deep += "</d>";
    EXPECT_FALSE(xml_is_complete_document(str(deep.c_str()), nullptr));
}
