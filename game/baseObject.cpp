// Base objects: weak-reference clearing, the two-step death and the destroy queue.
#include "game/baseObject.h"

#include <new>

#include "misc/heap.h"

DynArray<BaseObject *> deleted_gameobjs;

void WeakRefTarget::clearWeakRefs()
{
    WeakRef *head = weakRefs;
    WeakRef *node = head;
    while (node)
    {
        WeakRef *next = node->next;
        node->state[0] = node->state[1] = nullptr;
        node->next = nullptr;
        if (next == head)
            break;
        node = next;
    }
    weakRefs = nullptr;
}

BaseObject::~BaseObject()
{
    // Drop the script instance's pointer to this object before the reference goes, so a script still
    // holding the instance cannot reach freed memory.
    if (scriptObject.vm && scriptObject.o._type == OT_INSTANCE)
    {
        HSQUIRRELVM vm = scriptObject.vm;
        sq_pushobject(vm, scriptObject.o);
        sq_setinstanceup(vm, -1, nullptr);
        sq_pop(vm, 1);
    }
    scriptObject.release();
    clearWeakRefs();
}

void BaseObject::destroy()
{
    if (flags != 0)
        return;
    flags = GAMEOBJ_DESTROYED;
    deleted_gameobjs.append(this);
    onDestroy();
}

void BaseObject::onDestroy() {}

intptr_t BaseObject::query(intptr_t) { return 0; }

const char *BaseObject::getClassName() { return "BaseObject"; }

void BaseObject::moveByControls(float, float, vec4f, const Matrix44 &, int) {}
vec4f BaseObject::getPos() { return vec4f(); }
void BaseObject::resetFlyControl() {}

void *BaseObject::operator new(size_t size)
{
    void *p = dlmalloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void BaseObject::operator delete(void *p) { dlfree(p); }
