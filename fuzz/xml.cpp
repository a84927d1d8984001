// The XML reader on arbitrary bytes: the completeness check, the document
// constructor, the piece cutters, attribute and value decoding, the
// named-child readers, and a recursive walk of every child as a generic
// reader would do it.
#include "core/str.h"
#include "core/xml.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

#include <cstddef>
#include <cstdint>

namespace {

void walk(const xml_element& e, int depth)
{
    for (const str& attribute : e.attributes)
        (void)e.get_attribute(attribute.field(0, '='));
    (void)e.get_value();
    (void)e.to_string(depth == 0);
    if (depth >= xml_max_depth)
        return;
    str rest = e.get_text();
    while (!rest.is_empty()) {
        xml_element child(xml_take_element(rest), false);
        if (!child.get_name().is_empty())
            walk(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str text(data, static_cast<int>(size));

    str root_name;
    if (xml_is_complete_document(text, &root_name) && root_name.is_empty())
        __builtin_trap();

    xml_element root(text, true);
    walk(root, 0);
    xml_element flat(text, false);
    walk(flat, 0);

    str a, b;
    xml_child_values(root, "a", a, "b", b);
    xml_child_texts(root, "a", a);

    str stream = text;
    while (!stream.is_empty()) {
        str piece = xml_take_complete_element(stream);
        if (piece.is_empty())
            break;
    }
    str matching = text;
    while (!matching.is_empty())
        (void)xml_take_matching_element(matching);

    xml_element writer(true);
    writer.set_name("w");
    writer.add_attribute("k", text);
    writer.add_child(root);
    writer.add_text(text);
    xml_element back(writer.to_string(true), true);
    (void)back.get_attribute("k");
    return 0;
}
