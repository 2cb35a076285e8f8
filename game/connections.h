// The connections of the lower layers up into the host: every one made in one place, and the list of those
// the running game cannot do without, checked once after start-up.
#pragma once

// Points every registration of the lower layers at the host's own functions, in start-up's order. The
// program calls it first thing; tests and tools that run the host's parts call it the same way.
void connect_systems();

// The name of the first required connection that is not set, or null when every one is.
const char *find_missing_connection();
// After start-up: a missing connection ends the program with "missing connection: <name>".
void check_connections();
