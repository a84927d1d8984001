#pragma once
// Elements of an XML answer found by their local name, whatever namespace
// prefix the server gave them ("d:href", "D:href" and "href" alike): the
// WebDAV multistatus answers of CardDAV servers, the SOAP answers of CRMs
// and the autodiscovery answers of mail servers.
//
// A byte scanner over text bounded by its caller: nothing recurses, an
// element without its end tag (or one that closes itself) has no text, and
// same-named elements nested in each other are not told apart.
#include <vector>

#include "core/str.h"

// The inner texts (raw XML) of the elements of that local name, in order;
// the scan goes on behind each one's end tag.
std::vector<str> xml_local_elements(const str& xml, const char* name);
// The first one's inner text with its entities decoded; "" when there is
// none.
str xml_local_text(const str& xml, const char* name);
// The first one's inner text as raw XML; "" when there is none.
str xml_local_inner(const str& xml, const char* name);
