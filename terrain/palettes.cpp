// The palette table: "gen/palettes.csv" parsed into the world script's `world_palettes` table.
#include "terrain/palettes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cont/dynArray.h"
#include "platform/platform.h"
#include "squirrel/sqbind.h"

int64_t world_palettes_file_time = 0;

static const char PALETTE_FILE[] = "gen/palettes.csv";
static const char SEPARATORS[] = ",;\r\n";

// Owns the open file and the line buffer, so every exit of a load closes and frees them.
struct PaletteReader
{
    FILE *f = nullptr;
    char *line = nullptr;
    size_t cap = 0;

    ~PaletteReader()
    {
        if (f)
            fclose(f);
        free(line);
    }
    // Whole lines, however long: a line is never split into a bogus second row.
    bool next() { return f && getline(&line, &cap, f) >= 0; }
};

// Decimal, 0x hexadecimal or 0 octal with optional sign, up to the first character that does not fit.
// Values of up to 32 bits are taken bit for bit (0xFF204080 is an opaque colour, stored as the signed
// integer of the same bits); anything beyond 32 bits saturates. False when no digit was read.
static bool parse_field(const char *text, SQInteger &out)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (end == text)
        return false;
    if (v > (long long)UINT32_MAX)
        out = INT_MAX;
    else if (v < (long long)INT_MIN)
        out = INT_MIN;
    else
        out = SQInteger(int32_t(uint32_t(v)));
    return true;
}

void load_world_palettes(HSQUIRRELVM vm)
{
    TempString<260> path = make_full_path(PALETTE_FILE);
    world_palettes_file_time = get_file_time(path);

    PaletteReader r;
    r.f = fopen(path, "r");
    if (!r.f)
    {
        TempString<512> msg;
        msg.format("can't open %s", path.c_str());
        throw sqbind::SquirrelError(msg.c_str());
    }
    auto read_error = [&]() {
        TempString<512> msg;
        msg.format("error reading %s", path.c_str());
        throw sqbind::SquirrelError(msg.c_str());
    };
    if (!r.next())
        read_error();

    DynArray<TempString<260>> columns;
    char *save = nullptr;
    for (char *name = strtok_r(r.line, SEPARATORS, &save); name; name = strtok_r(nullptr, SEPARATORS, &save))
    {
        if (strlen(name) >= 260)
            read_error();
        columns.append(TempString<260>(name));
    }

    sqbind::StackGuard guard(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "world_palettes", -1);
    sq_newtableex(vm, 50);
    HSQOBJECT palettes;
    sq_getstackobj(vm, -1, &palettes);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
        throw sqbind::SquirrelError(vm);
    // The root table keeps the new table alive while the rows are added.

    while (r.next())
    {
        if (r.line[0] == '#')
            continue;
        save = nullptr;
        char *name = strtok_r(r.line, SEPARATORS, &save);
        if (!name || columns.size() == 0)
            continue;

        sqbind::StackGuard rowGuard(vm);
        sq_pushobject(vm, palettes);
        sq_pushstring(vm, name, -1);
        sq_newtableex(vm, columns.size());
        sq_pushstring(vm, columns[0].c_str(), -1);
        sq_pushstring(vm, name, -1);
        if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
            throw sqbind::SquirrelError(vm);
        for (int col = 1; col < columns.size(); col++)
        {
            char *field = strtok_r(nullptr, SEPARATORS, &save);
            if (!field)
                break;
            SQInteger value;
            if (!parse_field(field, value))
                continue;
            sq_pushstring(vm, columns[col].c_str(), -1);
            sq_pushinteger(vm, value);
            if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
                throw sqbind::SquirrelError(vm);
        }
        // A later row of the same name replaces the earlier one.
        if (SQ_FAILED(sq_newslot(vm, -3, SQFalse)))
            throw sqbind::SquirrelError(vm);
    }
}

bool world_palettes_changed()
{
    return get_file_time(make_full_path(PALETTE_FILE)) != world_palettes_file_time;
}
