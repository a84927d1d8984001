#pragma once
// Hooks that tell an outside store that an owner's media files changed.
// This system keeps no such store: both are deliberately empty, and the
// callers keep calling them so that a store can be hooked in at one place.

// A file of the owner (a domain number) was written or replaced.
void notify_file_changed(int owner);
// A file of the owner was deleted.
void notify_file_deleted(int owner);
