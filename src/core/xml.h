#pragma once
// The system's XML value: one element with its name, its attributes as
// written, and its inner text kept as raw XML. Children are not parsed with
// their parent: a reader cuts them off a copy of the parent's text one by one
// (xml_take_element, or xml_for_each_child for the named ones) and builds an
// element from each piece, or reads named children in one pass
// (xml_child_values). Writers build bottom-up, adding
// each finished child to its parent's text, and serialise the root with
// to_string.
//
// The parser is a byte scanner, not a validating parser: it knows start,
// closing and empty-element tags, the five predefined entities, and pieces
// starting "<?" or "<!", which come out as elements without a name. It never
// reports an error; malformed input gives nameless pieces, which readers pass
// over. Nothing here recurses. A document read with the skip flag whose
// elements nest deeper than xml_max_depth is refused as a nameless element;
// since malformed tags can hide nesting from that count, a reader that
// descends as deep as the input goes also stops at xml_max_depth levels.
// An element owns its strings, which share bytes with the text they were
// read from; no lock is taken here.
#include "core/str.h"

#include <type_traits>
#include <vector>

// Deepest nesting of a document accepted by the skip-flag constructor.
constexpr int xml_max_depth = 100;

class xml_element {
public:
    str name;                    // empty for a piece that is no element
    std::vector<str> attributes; // as written: name="value"
    str text;                    // inner text, raw XML
    bool line_breaks = false;    // children written on lines of their own
    bool has_children = false;   // the last addition to text was a child

    // Parses a piece of XML. With skip set, pieces without a name in front
    // of the root (declaration, comments) are passed over; without it the
    // text, trimmed, is parsed as one piece.
    xml_element(const str& xml, bool skip);
    // An element with text set to the escaped value.
    xml_element(const str& name, const str& value);
    xml_element(const str& name, const char* value) : xml_element(name, str(value)) {}
    explicit xml_element(bool line_breaks = false);

    str get_name() const { return name; }
    void set_name(const str& n) { name = n; }
    str get_text() const { return text; }
    // The inner text with entities decoded.
    str get_value() const;
    // The value of the first attribute of that name, unquoted and decoded;
    // empty when there is none.
    str get_attribute(const str& attribute_name) const;

    void add_attribute(const str& attribute_name, const str& value);
    void add_child(const xml_element& child);
    void add_text(const str& value);

    // Empty for an element without a name.
    str to_string(bool with_declaration) const;

    // Reads one piece into this element (see the constructor).
    void parse(const str& piece);
};

// Cuts the first piece (an element with its content, a declaration, a
// comment, or the text before a lone closing tag) off the front of text; when
// no piece ends, all of text.
str xml_take_element(str& text);
// As xml_take_element, but an unfinished piece stays in text and the result
// is empty (a stream reader waits for more bytes).
str xml_take_complete_element(str& text);
// Calls visit with each named child cut from text, in order, one level down:
// comments, declarations and text between elements have no name and are
// passed over. A visit that returns bool ends the walk by returning false.
template <typename Visit>
void xml_for_each_child(const str& text, Visit&& visit);
// Cuts text up to the first closing tag matching the whole opening tag; when
// there is none, text is emptied and the result is empty.
str xml_take_matching_element(str& text);

// Each output is set to the value (entities decoded) of the last child of its
// name; an output whose name no child has keeps what the caller put in it.
// One pass over the children reads all the names.
void xml_child_values(const xml_element& e, const str& n1, str& v1);
void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2);
void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3);
void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3, const str& n4, str& v4);
void xml_child_values(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                      const str& n3, str& v3, const str& n4, str& v4, const str& n5, str& v5);
// The same with the children's raw texts.
void xml_child_texts(const xml_element& e, const str& n1, str& v1);
void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2);
void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3);
void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3, const str& n4, str& v4);
void xml_child_texts(const xml_element& e, const str& n1, str& v1, const str& n2, str& v2,
                     const str& n3, str& v3, const str& n4, str& v4, const str& n5, str& v5);

// Whether text is one complete, well-formed XML document: an optional
// prolog (declaration, comments, DOCTYPE), exactly one root element whose
// tags nest and match (at most xml_max_depth deep), quoted attributes,
// well-formed references, and nothing after the root but blanks, comments
// and processing instructions. A file cut short anywhere fails. root_name,
// when given, receives the root's name (empty on failure).
bool xml_is_complete_document(const str& text, str* root_name);

// ' " & < > as &apos; &quot; &amp; &lt; &gt;
str xml_escape(const str& text);
// The five entities (and &aquot; for a double quote) decoded in one pass;
// any other '&' is kept.
str xml_unescape(const str& text);
// An attribute value as written, without its quotes and decoded.
str xml_unquote(const str& value);
// The value between double quotes, escaped when it needs to be.
str xml_quote_attribute(const str& value);

bool xml_is_space(unsigned char c);
bool xml_is_name_char(unsigned char c);

template <typename Visit>
void xml_for_each_child(const str& text, Visit&& visit)
{
    str rest = text;
    while (!rest.is_empty()) {
        const xml_element child(xml_take_element(rest), false);
        if (child.name.is_empty())
            continue;
        if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const xml_element&>, bool>) {
            if (!visit(child))
                return;
        } else {
            visit(child);
        }
    }
}
