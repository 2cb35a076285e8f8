// The game-object module's function pointers and their table by name.
#include "game/moduleFuncs.h"

#define GAMEOBJ_DEFINE_FUNC(name, result, params) result(*name) params = nullptr;
#define GAMEOBJ_DEFINE_OPAQUE(name) GameobjOpaqueFunc name = nullptr;
#define GAMEOBJ_OWNED_BELOW(name, result, params)
GAMEOBJ_FUNCS_T(GAMEOBJ_DEFINE_FUNC, GAMEOBJ_DEFINE_OPAQUE, GAMEOBJ_OWNED_BELOW)
#undef GAMEOBJ_OWNED_BELOW
#undef GAMEOBJ_DEFINE_FUNC
#undef GAMEOBJ_DEFINE_OPAQUE

// A function pointer and a data pointer have the same size and representation on this platform.
#define GAMEOBJ_SLOT_FUNC(name, result, params) {#name, reinterpret_cast<void **>(&name)},
#define GAMEOBJ_SLOT_OPAQUE(name) {#name, reinterpret_cast<void **>(&name)},
const GameobjFuncSlot gameobj_func_slots[NUM_GAMEOBJ_FUNCS] = {
    GAMEOBJ_FUNCS(GAMEOBJ_SLOT_FUNC, GAMEOBJ_SLOT_OPAQUE)};
#undef GAMEOBJ_SLOT_FUNC
#undef GAMEOBJ_SLOT_OPAQUE

#define GAMEOBJ_COUNT(...) +1
static_assert(0 GAMEOBJ_FUNCS(GAMEOBJ_COUNT, GAMEOBJ_COUNT) == NUM_GAMEOBJ_FUNCS, "96 module functions");
#undef GAMEOBJ_COUNT

void clear_gameobj_funcs()
{
    for (const GameobjFuncSlot &s : gameobj_func_slots)
        *s.slot = nullptr;
}
