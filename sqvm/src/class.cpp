// Classes and instances: member layout, inheritance, attributes and instance creation.
#include "vm.h"

namespace sqvm {

// Builds classes and instances and looks up their members. A class's members table maps a name to
// a tag, which says whether the value is shared by the class (methods and statics) or is a
// per-instance field, and at which index it sits in the matching vector. instance_new copies the
// field defaults into the new object and locks the class, after which class_new_member refuses
// plain fields. Instances keep no names of their own, so instance_get and instance_set go through
// the class's table too.
int metamethod_index(Str *s) {
  if (s->len < 4 || s->chars[0] != '_') return -1;
  Shared *ss = s->owner;
  for (int i = 0; i < MM_COUNT; ++i)
    if (ss->mm_names[i] == s) return i;
  return -1;
}

// A derived class starts as a copy of its base, so a lookup needs no walk up the chain; members
// added to the base afterwards do not appear in it. The type tag and the class's own attributes
// are not inherited.
Class *class_new(Shared *ss, Class *base) {
  Class *c = static_cast<Class *>(mem_alloc(sizeof(Class)));
  gc_link(ss, c, K_CLASS);
  new (&c->fields) Vec<Value>();
  new (&c->field_attrs) Vec<Value>();
  new (&c->shared) Vec<Value>();
  new (&c->shared_attrs) Vec<Value>();
  new (&c->shared_static) Vec<uint8_t>();
  new (&c->attrs) Value();
  new (&c->ctor) Value();
  c->ss = ss;
  c->locked = false;
  c->typetag = nullptr;
  c->hook = nullptr;
  c->udsize = 0;
  c->mm_mask = 0;
  c->base = base;
  if (base) {
    incref(base);
    // The cloned table keeps the base's tags, so the vectors below must be copied whole and in
    // order: index 2 has to mean the same member in both classes.
    c->members = table_clone(base->members);
    for (auto &v : base->fields) c->fields.push(v);
    for (auto &v : base->field_attrs) c->field_attrs.push(v);
    for (auto &v : base->shared) c->shared.push(v);
    for (auto &v : base->shared_attrs) c->shared_attrs.push(v);
    for (auto v : base->shared_static) c->shared_static.push(v);
    c->ctor = base->ctor;
    c->udsize = base->udsize;
    c->hook = base->hook;
    c->mm_mask = base->mm_mask;
  } else {
    c->members = table_new(ss, 0);
  }
  incref(c->members);
  return c;
}

static bool is_function(const Value &v) { return v.type == OT_CLOSURE || v.type == OT_NATIVECLOSURE; }

bool class_new_member(Thread *th, Class *c, const Value &key, const Value &val, const Value &attrs, bool is_static,
                      bool raw) {
  if (key.is_null()) return raise(th, "null cannot be used as index");
  if (key.is_float() && key.u.f != key.u.f) return raise(th, "NaN cannot be used as index");
  // With a _newmember metamethod the handler takes over and nothing is stored here. Passing raw
  // skips this.
  if (!raw && (c->mm_mask & (1u << MM_NEWMEMBER))) {
    Value fn, unused;
    if (class_get(c, Value::object(OT_STRING, th->ss->mm_names[MM_NEWMEMBER]), fn) == G_FOUND) {
      Value args[4] = {key, val, attrs, Value::boolean(is_static)};
      return call_value(th, fn, Value::object(OT_CLASS, c), args, 4, &unused);
    }
  }
  // A closure gets its base class the first time it becomes a member of a derived class and keeps
  // it if it is later put in another class.
  if (val.type == OT_CLOSURE && !val.clo()->base && c->base) {
    val.clo()->base = c->base;
    incref(c->base);
  }
  // once an instance exists only methods and statics may still be added or replaced
  if (c->locked && !is_static && !is_function(val))
    return raise(th, "trying to modify a class that has already been instantiated");
  Value *tagv = table_get(c->members, key);
  if (tagv) {
    const int32_t tag = tagv->u.i;
    // An existing name keeps its slot, so an override replaces the inherited value in place; null
    // attributes leave the old ones.
    const uint32_t idx = member_index(tag);
    if (member_shared(tag)) {
      c->shared[idx] = val;
      if (!attrs.is_null()) c->shared_attrs[idx] = attrs;
    } else {
      c->fields[idx] = val;
      if (!attrs.is_null()) c->field_attrs[idx] = attrs;
    }
  } else {
    const bool shared = is_static || is_function(val);
    if ((shared ? c->shared.size : c->fields.size) >= kMaxElements) return raise(th, "too many class members");
    if (shared) {
      // The tag is made before the push, when the size equals the index about to be used: with 2
      // shared members the new one gets index 2.
      table_set(c->members, key, Value::integer(member_tag(true, c->shared.size)));
      c->shared.push(val);
      c->shared_attrs.push(attrs);
      c->shared_static.push(is_static ? 1 : 0);
    } else {
      table_set(c->members, key, Value::integer(member_tag(false, c->fields.size)));
      c->fields.push(val);
      c->field_attrs.push(attrs);
    }
  }
  if (key.is_str()) {
    if (key.str() == th->ss->s_constructor) c->ctor = val;
    // The mask bit lets later checks skip the table lookup. The shift requires MM_COUNT to stay at
    // 32 or less.
    const int mm = metamethod_index(key.str());
    if (mm >= 0) c->mm_mask |= 1u << mm;
  }
  return true;
}

static inline void deref_into(const Value &v, Value &out) {
  if (v.type == OT_WEAKREF)
    out = weak_target(v);
  else
    out = v;
}

GetResult class_get(Class *c, const Value &key, Value &out) {
  TEntry *e = table_find(c->members, key);
  if (!e) return G_MISSING;
  const int32_t tag = e->val.u.i;
  deref_into(member_shared(tag) ? c->shared[member_index(tag)] : c->fields[member_index(tag)], out);
  return G_FOUND;
}

Instance *instance_new(Shared *ss, Class *c) {
  const uint32_t nf = c->fields.size;
  // One block holds the header, then the field values, then the user data: with 3 fields the user
  // data begins right after fields[2].
  Instance *in = static_cast<Instance *>(mem_alloc(sizeof(Instance) + nf * sizeof(Value) + c->udsize));
  gc_link(ss, in, K_INSTANCE);
  // From here on the field count is fixed, so this instance's array keeps matching the tags.
  c->locked = true;
  in->cls = c;
  incref(c);
  in->nfields = nf;
  in->udsize = c->udsize;
  in->fields = reinterpret_cast<Value *>(in + 1);
  for (uint32_t i = 0; i < nf; ++i) new (&in->fields[i]) Value(c->fields[i]);
  if (c->udsize) {
    unsigned char *ud = reinterpret_cast<unsigned char *>(in->fields + nf);
    memset(ud, 0, c->udsize);
    in->up = ud;
  } else {
    in->up = nullptr;
  }
  in->hook = c->hook;
  return in;
}

GetResult instance_get(Instance *in, const Value &key, Value &out) {
  TEntry *e = key.is_str() ? table_find_str(in->cls->members, key.str()) : table_find(in->cls->members, key);
  if (!e) return G_MISSING;
  const int32_t tag = e->val.u.i;
  const uint32_t idx = member_index(tag);
  // The instance's array has the length it was created with, so the index is checked against that
  // and not against the class.
  if (!member_shared(tag) && idx >= in->nfields) return G_MISSING;
  deref_into(member_shared(tag) ? in->cls->shared[idx] : in->fields[idx], out);
  return G_FOUND;
}

// Returns 1 when written, 0 when there is no such field, and -1 for a shared member, which cannot
// be changed through an instance.
int instance_set(Instance *in, const Value &key, const Value &val) {
  TEntry *e = key.is_str() ? table_find_str(in->cls->members, key.str()) : table_find(in->cls->members, key);
  if (!e) return 0;
  const int32_t tag = e->val.u.i;
  if (member_shared(tag)) return -1;
  const uint32_t idx = member_index(tag);
  if (idx >= in->nfields) return 0;
  in->fields[idx] = val;
  return 1;
}

}  // namespace sqvm
