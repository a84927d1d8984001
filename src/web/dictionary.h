#pragma once
// The translation dictionary of the web interface.
//
// Placeholder until the web interface back end exists (SEAMS.md): nothing
// is loaded.

// Loads "dict.json".
void load_dictionary();
