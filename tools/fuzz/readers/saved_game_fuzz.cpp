// libFuzzer entry for the saved-game readers: the first byte picks the file ("info" with two version words or
// "uni" with one), the rest is the file; the value read is walked and its name taken as the slot list does.
#include <cstdint>

#include "game/savedGameFile.h"
#include "platform/streams.h"
#include "squirrel/sqbind.h"

static void walk(HSQUIRRELVM vm, int depth)
{
    const SQObjectType t = sq_gettype(vm, -1);
    if (depth > 64 || (t != OT_TABLE && t != OT_ARRAY))
        return;
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2)))
    {
        walk(vm, depth + 1);
        sq_pop(vm, 2);
    }
    sq_pop(vm, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HSQUIRRELVM vm;
    if (!vm)
        vm = sq_open(1024);
    if (size < 1 || size > (1u << 20))
        return 0;
    const int words = (data[0] & 1) ? 2 : 1;
    MemoryInputStream s(data + 1, int(size - 1));
    try
    {
        sqbind::SqObject value = read_saved_value(s, words, vm);
        TempString<260> name = saved_game_name_of(vm, value);
        (void)name;
        value.push(vm);
        walk(vm, 0);
        sq_pop(vm, 1);
    }
    catch (const InputStream::Exception &)
    {
    }
    catch (const sqbind::SquirrelError &)
    {
    }
    sq_collectgarbage(vm);
    return 0;
}
