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
