#pragma once
// The plug-and-play description: which files phones may ask for, how each
// is produced and served, and which provisioning parameters exist. The
// system file (domain 0) applies everywhere; a domain with its own stored
// copy gets its own level, consulted before the system's.
//
// The containers live for the process on the control side (ctrl_run_mutex
// held by every reader and writer); they have no lock of their own.
#include <map>
#include <set>

#include "core/str.h"
#include "db/resultset.h"

struct pnp_file_definition {
    str encoding;                 // "tar", "image", "binary", "xml", "json", else a plain template
    str category;                 // picture category of "image" and "tar" files
    str resolution;
    std::map<str, int> patterns;  // pattern -> MAC position, -1 for none
    str vendor;
    str user_agent;               // pattern that must be found in the User-Agent; empty: any
    bool tftp = true;
    bool http = true;
    bool https = true;
    bool anonymous = false;
    bool log = false;             // the request uploads a body, kept as the history entry
    int uamac = 0;                // non-zero: the MAC is looked for in the User-Agent first
    bool digest = false;
    str uri_username;             // query parameters carrying credentials
    str uri_password;
};

struct pnp_parameter_definition {
    str value;       // the default
    bool textarea = false;
    str display;
    str vendor;
};

// Domain id (0: system) -> file name -> definitions, equal names in the
// order read.
extern std::map<int, std::multimap<str, pnp_file_definition>> pnp_definitions;
extern std::map<str, pnp_parameter_definition> pnp_parameter_definitions;
extern std::set<str> pnp_user_agent_prefixes;
extern std::map<int, std::set<str>> pnp_mwi_notify;
extern std::set<str> pnp_included_files;

// Loads one description text into the level of domain (0: system). With
// clean the level is emptied first and rows gets the level's "pnp_parms"
// rows; rows of parameters the text defines leave the set, and what is left
// at the end is deleted. A text that is no complete "plug-and-play"
// document changes nothing.
void load_pnp_definitions(int domain, const str& xml, bool clean, resultset& rows);
// load_pnp_definitions with clean and a row set of its own.
void reload_pnp_definitions(int domain, const str& xml);
// Empties every container (tests).
void clear_pnp_definitions();
// The level (a domain id, or 0 for the system) whose definitions give the
// file name to the domain's phones: the domain's own when its description
// defines the name, else the system's. A domain's description adds to the
// system's; with neither defining the name, the domain's level when it has
// one, else the system's.
int pnp_definition_level(int domain, const str& name);
