#pragma once
// Whether a table of the schema keeps stored data in the working directory:
// its folder holds an "index.txt" or a row file.
bool stored_tables_present();
