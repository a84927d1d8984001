#include "net/mail/mail_html.h"

#include "core/log.h"

namespace {

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The first position of the lower-case tag at or after from, without ASCII
// case; -1 when none.
int find_tag(const str& text, const char* tag, int from)
{
    const int n = int(__builtin_strlen(tag));
    const char* bytes = text.data();
    for (int at = from; at + n <= text.length(); at++) {
        int i = 0;
        while (i < n && ascii_lower(bytes[at + i]) == tag[i])
            i++;
        if (i == n)
            return at;
    }
    return -1;
}

}  // namespace

str get_html_title(const str& html)
{
    const int close = find_tag(html, "</title>", 0);
    int open = -1;
    if (close >= 0)
        for (int at = find_tag(html, "<title>", 0); at >= 0 && at < close; at = find_tag(html, "<title>", at + 1))
            open = at;
    const int start = open + 7;
    if (open < 0 || start >= close) {
        PBX_LOG(fac_email, 5, "Could not find title tag in html document");
        return str();
    }
    return html.substr(start, close - start);
}
