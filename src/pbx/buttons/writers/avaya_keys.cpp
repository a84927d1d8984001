// Avaya phones: one "SET PHONEKEY" command line per busy-lamp key on an
// extension, speed dial or vendor key.
#include "core/format.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

// The command quotes its value and separates fields with ";".
str strip_phonekey_label(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        const char ch = static_cast<char>(text.at(i));
        if (ch != '"' && ch != ';' && ch != '\r' && ch != '\n')
            out.append_char(ch);
    }
    return out;
}

} // namespace

str write_avaya_keys(int account, const str& mac, const str& model)
{
    (void)model;
    using namespace button_kind;
    const key_writer_frame f = open_key_writer(account, mac);
    std::vector<str> texts;
    for (const phone_button& k : f.keys) {
        const str& t = k.type;
        if (!t.equals(extension) && !t.equals(speed) && !t.equals(avaya))
            continue;
        const str label = strip_phonekey_label(resolve_key_label(account, f.domain, k));
        const str number = quoted_line_value(k.number);
        const str parameter = quoted_line_value(k.parameter);
        if (t.equals(extension))
            texts.push_back(format("SET PHONEKEY \"Key=%s;Type=feature;Name=%s;Attr1=%s@%s;Label=%s\"\n",
                                   format_arg_str(number), format_arg_cstr("BLF"), format_arg_str(parameter),
                                   format_arg_str(quoted_line_value(f.codes.name)), format_arg_str(label)));
        else if (t.equals(speed))
            texts.push_back(format("SET PHONEKEY \"Key=%s;Type=Autodial;Name=%s;Attr1=%s;Label=%s\"\n",
                                   format_arg_str(number), format_arg_cstr("autodial"), format_arg_str(parameter),
                                   format_arg_str(label)));
        else
            texts.push_back(format("SET PHONEKEY \"Key=%s;%s\"\n", format_arg_str(number),
                                   format_arg_str(line_value(k.parameter))));
    }
    return join_key_texts(texts);
}
