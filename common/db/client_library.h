// Process-wide and per-thread set-up of MariaDB Connector/C.
#pragma once

namespace quarnel::db {

// Initializes the client library once per process. The entry point calls it before it
// starts threads; every other entry into this layer calls it too, so forgetting it is
// harmless in a single-threaded start.
void InitClientLibrary();

// Makes the calling thread ready to use the library (once per thread; the thread's exit
// releases what the library keeps for it). Called before any library call on a thread.
void EnsureClientThread();

}  // namespace quarnel::db
