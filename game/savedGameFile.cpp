// The saved-game file format: header words, the value, and the name of an info table.
#include "game/savedGameFile.h"

#include "squirrel/sqSerialize.h"

// Writes and checks the version words ahead of a saved value, and takes a bounded name from an
// info table. Words go byte by byte, lowest first, so the file does not depend on the machine's
// byte order. Reader and writer must use the same version_words, since the count itself is not
// stored.
static void write_u32(OutputStream &s, unsigned v)
{
    const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 24)};
    s.write(b, 4);
}

static unsigned read_u32(InputStream &s)
{
    unsigned char b[4];
    s.read(b, 4);
    return unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24;
}

void write_saved_game_header(OutputStream &s, int version_words)
{
    for (int i = 0; i < version_words; i++)
        write_u32(s, SAVED_GAME_VERSION);
}

sqbind::SqObject read_saved_value(InputStream &s, int version_words, HSQUIRRELVM vm)
{
    for (int i = 0; i < version_words; i++)
        if (read_u32(s) != SAVED_GAME_VERSION)
            throw InputStream::Exception("Unsupported saved game version", s.tell());
    sqbind::SqObject value = load_data(s, vm);
    char extra;
    if (s.readSome(&extra, 1) > 0)
        throw InputStream::Exception("Unexpected data after the saved value", s.tell());
    return value;
}

TempString<260> saved_game_name_of(HSQUIRRELVM vm, const sqbind::SqObject &info)
{
    sqbind::StackGuard g(vm);
    info.push(vm);
    sq_pushstring(vm, "name", -1);
    if (info.type() != OT_TABLE || SQ_FAILED(sq_get(vm, -2)) || sq_gettype(vm, -1) != OT_STRING)
        return TempString<260>();
    const SQChar *name = nullptr;
    if (SQ_FAILED(sq_getstring(vm, -1, &name)) || !name)
        return TempString<260>();
    int len = int(sq_getsize(vm, -1));
    if (len > 259)
    {
        len = 259;
        // Here name[len] is the first byte dropped. While it is a UTF-8 continuation byte the cut
        // would split a character, so it moves back: a two-byte character at 258 and 259 gives
        // length 258.
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
            len--;
    }
    return TempString<260>(name, len);
}
