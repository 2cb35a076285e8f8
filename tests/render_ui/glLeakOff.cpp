// The GL driver's compiled draw code keeps allocations the leak checker cannot trace (no frames, no module a
// suppression could match), so it is off here; the fixture checks the shared heap instead.
extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }
