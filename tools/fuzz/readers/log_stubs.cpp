// Logging and fatal errors for the reader fuzz targets that need nothing else of the program.
#include "stubs.h"

GD_FUZZ_LOG_STUBS
