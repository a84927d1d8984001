// Elements by local name; see xml_local_names.h.
#include "pbx/outside/xml_local_names.h"

#include "core/xml.h"

namespace {

bool ends_name(unsigned char c) { return c == '>' || c == ' ' || c == '/' || c == '\t' || c == '\r' || c == '\n'; }

// The next element of that local name from position from: its inner text
// and where the scan goes on; false when there is none.
bool next_element(const str& xml, const str& wanted, int& from, str& inner)
{
    const int n = xml.length();
    for (int i = from; i < n; i++) {
        if (xml.at(i) != '<')
            continue;
        const unsigned char next = xml.at(i + 1);
        if (next == '/' || next == '?' || next == '!' || i + 1 >= n)
            continue;
        int j = i + 1;
        while (j < n && !ends_name(xml.at(j)))
            j++;
        const str tag = xml.substr(i + 1, j - i - 1);
        const int colon = tag.find_char(':');
        if ((colon >= 0 ? tag.substr_from(colon + 1) : tag) != wanted)
            continue;
        int open_end = j;
        while (open_end < n && xml.at(open_end) != '>')
            open_end++;
        if (open_end >= n)
            return false;
        if (xml.at(open_end - 1) == '/') {
            inner.clear();
            from = open_end + 1;
            return true;
        }
        const str closing = str("</") + tag + str(">");
        const int close = xml.substr_from(open_end + 1).find(closing);
        if (close < 0) {
            // No end: nothing of it can be read, and nothing after it ends.
            inner.clear();
            from = n;
            return true;
        }
        inner = xml.substr(open_end + 1, close);
        from = open_end + 1 + close + closing.length();
        return true;
    }
    return false;
}

}  // namespace

std::vector<str> xml_local_elements(const str& xml, const char* name)
{
    std::vector<str> out;
    const str wanted(name);
    int from = 0;
    str inner;
    while (next_element(xml, wanted, from, inner))
        out.push_back(inner);
    return out;
}

str xml_local_inner(const str& xml, const char* name)
{
    int from = 0;
    str inner;
    return next_element(xml, str(name), from, inner) ? inner : str();
}

str xml_local_text(const str& xml, const char* name)
{
    return xml_unescape(xml_local_inner(xml, name));
}
