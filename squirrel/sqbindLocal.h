// What sqbind's files share: where the last reported script error happened, and two stack helpers.
#pragma once

#include <string>

#include "squirrel/sqbind.h"

namespace sqbind
{

// "file(line)" of the innermost script function of the last reported runtime error, and its VM; the call
// boundary puts the place before the error's text once.
extern HSQUIRRELVM error_place_vm;
extern std::string error_place;

// A stack index made absolute (a negative index counts from the top).
SQInteger abs_index(HSQUIRRELVM v, SQInteger idx);
// Pushes obj, dereferencing a weak reference.
void push_container(HSQUIRRELVM vm, const SqObject &obj);

} // namespace sqbind
