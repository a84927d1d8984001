#pragma once
// The waiting, ringing and connected calls of an ACD group as the rows of
// the web pages' queue view, each labelled with the text the page gives
// for its state (c connected, r ringing, w the others).
//
// Placeholder until the ACD's page rows exist (SEAMS.md): no row.
#include "core/str.h"

str format_acd_call_rows(int domain, int acd, const str& connected, const str& ringing, const str& waiting,
                         bool delete_links);
