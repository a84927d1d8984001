// The well-formedness check of xml.h: one pass over the bytes with a stack
// of open element names, no recursion. It checks structure (tags, their
// nesting and names, quoted attributes, references, comments, CDATA and
// processing instructions, one root, nothing but markup and blanks around
// it), which is what a file cut short or two writes run together break; it
// does not resolve entities or check character encodings.
#include "core/xml.h"

#include <cstring>
#include <vector>

namespace {

class checker {
public:
    explicit checker(const str& text) : p(text.bytes()), len(text.length()) {}

    bool run(str* root_name);

private:
    const unsigned char* p;
    int len;
    int i = 0;

    bool at(const char* word) const
    {
        const int n = int(std::strlen(word));
        return len - i >= n && std::memcmp(p + i, word, size_t(n)) == 0;
    }
    // Moves past the first occurrence of the end text; false when none.
    bool skip_past(const char* end)
    {
        while (i < len) {
            if (at(end)) {
                i += int(std::strlen(end));
                return true;
            }
            i++;
        }
        return false;
    }
    void skip_space()
    {
        while (i < len && xml_is_space(p[i]))
            i++;
    }
    static bool name_start(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    }
    bool name(int& from, int& to)
    {
        if (i >= len || !name_start(p[i]))
            return false;
        from = i;
        while (i < len && (xml_is_name_char(p[i]) || p[i] >= 0x80))
            i++;
        to = i;
        return true;
    }
    // "&name;", "&#digits;" or "&#xhex;" at i.
    bool reference()
    {
        i++;
        if (i < len && p[i] == '#') {
            i++;
            const bool hexadecimal = i < len && p[i] == 'x';
            if (hexadecimal)
                i++;
            const int from = i;
            while (i < len && ((p[i] >= '0' && p[i] <= '9') ||
                               (hexadecimal && ((p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F')))))
                i++;
            if (i == from)
                return false;
        } else {
            int from, to;
            if (!name(from, to))
                return false;
        }
        if (i >= len || p[i] != ';')
            return false;
        i++;
        return true;
    }
    // Markup that may stand anywhere outside a tag: a comment or a
    // processing instruction. False when i is at neither or it never ends.
    bool misc(bool& found)
    {
        found = true;
        if (at("<!--"))
            return skip_past("-->");
        if (at("<?"))
            return skip_past("?>");
        found = false;
        return true;
    }
    // A DOCTYPE, with an internal subset in brackets and quoted literals.
    bool doctype()
    {
        char quote = 0;
        int brackets = 0;
        for (i += 9; i < len; i++) {
            const unsigned char c = p[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = char(c);
            } else if (c == '[') {
                brackets++;
            } else if (c == ']') {
                brackets--;
            } else if (c == '>' && brackets <= 0) {
                i++;
                return true;
            }
        }
        return false;
    }
    // A start tag after its '<': name, attributes, then '>' or "/>".
    bool start_tag(int& from, int& to, bool& empty)
    {
        i++;
        if (!name(from, to))
            return false;
        for (;;) {
            const int before = i;
            skip_space();
            if (i >= len)
                return false;
            if (p[i] == '>') {
                i++;
                empty = false;
                return true;
            }
            if (p[i] == '/') {
                if (i + 1 >= len || p[i + 1] != '>')
                    return false;
                i += 2;
                empty = true;
                return true;
            }
            int a_from, a_to;
            if (i == before || !name(a_from, a_to))
                return false;
            skip_space();
            if (i >= len || p[i] != '=')
                return false;
            i++;
            skip_space();
            if (i >= len || (p[i] != '"' && p[i] != '\''))
                return false;
            const unsigned char quote = p[i++];
            while (i < len && p[i] != quote) {
                if (p[i] == '<')
                    return false;
                if (p[i] == '&') {
                    if (!reference())
                        return false;
                } else {
                    i++;
                }
            }
            if (i >= len)
                return false;
            i++;
        }
    }
};

bool checker::run(str* root_name)
{
    if (at("\xEF\xBB\xBF"))
        i += 3;
    // The prolog.
    for (;;) {
        skip_space();
        bool found;
        if (!misc(found))
            return false;
        if (found)
            continue;
        if (at("<!DOCTYPE")) {
            if (!doctype())
                return false;
            continue;
        }
        break;
    }
    if (i >= len || p[i] != '<')
        return false;
    // The root and everything in it.
    std::vector<std::pair<int, int>> open;   // names of the open elements
    bool root_done = false;
    while (!root_done) {
        if (i >= len)
            return false;
        if (p[i] != '<') {
            if (open.empty())
                return false;
            if (p[i] == '&') {
                if (!reference())
                    return false;
            } else {
                i++;
            }
            continue;
        }
        bool found;
        if (!misc(found))
            return false;
        if (found) {
            if (open.empty())
                return false;
            continue;
        }
        if (at("<![CDATA[")) {
            if (open.empty() || !skip_past("]]>"))
                return false;
            continue;
        }
        if (at("</")) {
            i += 2;
            int from, to;
            if (open.empty() || !name(from, to))
                return false;
            const auto [open_from, open_to] = open.back();
            if (to - from != open_to - open_from || std::memcmp(p + from, p + open_from, size_t(to - from)) != 0)
                return false;
            skip_space();
            if (i >= len || p[i] != '>')
                return false;
            i++;
            open.pop_back();
            root_done = open.empty();
            continue;
        }
        int from, to;
        bool empty;
        if (!start_tag(from, to, empty))
            return false;
        if (open.empty() && root_name)
            *root_name = str(reinterpret_cast<const char*>(p + from), to - from);
        if (empty) {
            root_done = open.empty();
            continue;
        }
        if (int(open.size()) >= xml_max_depth)
            return false;
        open.emplace_back(from, to);
    }
    // Only blanks, comments and processing instructions may follow.
    for (;;) {
        skip_space();
        if (i >= len)
            return true;
        bool found;
        if (!misc(found) || !found)
            return false;
    }
}

}  // namespace

bool xml_is_complete_document(const str& text, str* root_name)
{
    if (root_name)
        root_name->clear();
    checker c(text);
    const bool ok = c.run(root_name);
    if (!ok && root_name)
        root_name->clear();
    return ok;
}
