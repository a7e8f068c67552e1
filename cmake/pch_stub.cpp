// Carrier of the precompiled headers; it compiles nothing of its own.
