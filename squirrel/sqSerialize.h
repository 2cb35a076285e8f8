// Script value serialisation: null, bool, integer, float, string, arrays and tables, one type byte per value.
#pragma once

#include "platform/streams.h"
#include "squirrel/sqbind.h"

// Writes the value recursively (little-endian). Throws OutputStream::Exception for a value of another kind
// ("unsupported Squirrel data type %X") and for a cyclic or too deeply nested value; the stream must
// support tell and seekTo. The VM stack is unchanged.
void save_data(const sqbind::SqObject &value, OutputStream &stream);

// Reads one value into the VM. Throws InputStream::Exception for damaged data (an unknown type byte,
// lengths or counts beyond the remaining bytes, too deep nesting, a key the VM refuses) and at the end of
// the data. The VM stack is unchanged, also on failure.
sqbind::SqObject load_data(InputStream &stream, HSQUIRRELVM vm);
