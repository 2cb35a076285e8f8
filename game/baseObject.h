// Base objects of the game-object module: weak references, the script instance handle, the destroy queue.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cont/dynArray.h"
#include "game/gameModes.h"
#include "squirrel/sqbind.h"

// A weak-reference node, embedded in the object that holds the reference: two words of reference state,
// then the link to the next node of the target's ring (the last node links back to the first).
struct WeakRef
{
    void *state[2] = {nullptr, nullptr};
    WeakRef *next = nullptr;
};

struct WeakRefTarget
{
    WeakRef *weakRefs = nullptr; // head of the ring, null when nothing refers to the object

    // Zeroes every node of the ring once and empties it.
    void clearWeakRefs();
};

enum : uint32_t
{
    GAMEOBJ_DESTROYED = 1,
    // Set on a listed object only while linking walks the lists.
    GAMEOBJ_LINK_MARK = 2,
};

// Class-table pointer first, then the weak-reference head, the script instance and the flags word.
// Objects live on the program's heap, so any module build can delete them. The player calls come in
// through the first (empty) base, so they share the one class-table pointer that a module swap re-points.
class BaseObject : public LocalPlayerControl, public WeakRefTarget
{
public:
    sqbind::SqObject scriptObject;
    uint32_t flags = 0; // 0 alive, 1 destroyed; GAMEOBJ_LINK_MARK while linking

    BaseObject() = default;
    BaseObject(const BaseObject &) = delete;
    BaseObject &operator=(const BaseObject &) = delete;

    virtual ~BaseObject();
    // Marks the object destroyed, queues it in deleted_gameobjs and calls onDestroy; once only.
    virtual void destroy();
    virtual void onDestroy();
    virtual intptr_t query(intptr_t what);
    virtual const char *getClassName();

    // Player calls; nothing for other objects.
    void moveByControls(float dt, float step, vec4f move, const Matrix44 &view, int dash_dir) override;
    vec4f getPos() override;
    void resetFlyControl() override;

    static void *operator new(size_t size);
    static void operator delete(void *p);
};

// Destroyed objects waiting for the module to delete them. The program only appends; at exit the
// storage is freed, the objects are not.
extern DynArray<BaseObject *> deleted_gameobjs;
