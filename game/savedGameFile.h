// The saved-game file format: the version words, one serialised value, nothing after it.
#pragma once

#include "misc/utils.h"
#include "platform/streams.h"
#include "squirrel/sqbind.h"

// The file's version word; "info" carries it twice, "uni" once.
constexpr unsigned SAVED_GAME_VERSION = 0x13110400u;

void write_saved_game_header(OutputStream &s, int version_words);
// Checks version_words version words ("Unsupported saved game version"), reads one value into the VM and
// refuses bytes after it. Throws InputStream::Exception (damaged data) or SquirrelError.
sqbind::SqObject read_saved_value(InputStream &s, int version_words, HSQUIRRELVM vm);
// The string slot "name" of an info table, cut to 259 bytes (never inside a UTF-8 sequence); "" when missing.
TempString<260> saved_game_name_of(HSQUIRRELVM vm, const sqbind::SqObject &info);
