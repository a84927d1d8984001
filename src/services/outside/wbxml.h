#pragma once
// WBXML answers of an ActiveSync server turned into plain XML text (start
// tags, end tags and the text between them) for the XML element reader.
//
// Only the tag names of the code pages the address-book and calendar
// synchronisation reads are known (AirSync, Contacts, Calendar,
// FolderHierarchy, Contacts2, AirSyncBase), and only the tokens those
// answers use: page switches, ends, inline strings and tags. Anything else
// makes the whole result empty, which the client takes as a failed answer.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

// Code page number -> token -> tag name; filled once.
extern std::map<int32_t, std::map<int32_t, str>>& wbxml_code_pages;

void load_wbxml_code_pages();
// The name at (page, token), or the empty text.
str wbxml_tag_name(int32_t page, int32_t token);
// The XML of a WBXML body, or the empty text when it cannot be decoded.
// Inline strings are copied XML-escaped ("<" becomes "&lt;"); tags still
// open at the end stay open.
str wbxml_to_xml(const str& body);

// The token of the tag name in the code page, 0 when the page has no such
// name.
int32_t wbxml_tag_token(int32_t page, const char* name);

// A WBXML request body for an ActiveSync server: version 1.3, public id 1,
// UTF-8, no string table. Tags come by code page and name; a name the page
// does not hold is left out with its content (the body is then refused by
// the server, not cut short here).
struct wbxml_writer {
    str body = str("\x03\x01\x6a", 3) + str("\0", 1);
    int32_t page = 0;
    // A tag with content; end() closes it.
    void open(int32_t in_page, const char* name);
    void end();
    // A tag with its text as an inline string.
    void text(int32_t in_page, const char* name, const str& value);
    // A tag without content.
    void empty(int32_t in_page, const char* name);

private:
    bool tag(int32_t in_page, const char* name, bool content);
    std::vector<bool> kept;  // per open tag: whether it was written (its end is too)
};
