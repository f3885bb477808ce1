// Filling the exported writable tables while the library is loaded.
#pragma once

// The priority of the constructors that write the built-in values into the
// exported writable tables. It puts them ahead of every initialiser of
// default priority in the library, so that no other initialiser can see a
// table before it is filled. The dynamic linker runs all of them before any
// code of a program that depends on the library, and before dlopen returns.
#define NASALERT_TABLE_FILL_PRIORITY 101
