// Storage of the API test fixture's captured output.
#include "vm_fixture.h"

std::string ApiTest::out;
std::string ApiTest::err;
