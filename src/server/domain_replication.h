#pragma once
// Posting the domains to the server half.

// Posts every domain with its alias names.
void replicate_domains();
