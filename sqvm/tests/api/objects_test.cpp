// C API: tables, arrays, classes and instances, references, weak references, type tags, release hooks, GC.
#include <map>

#include "vm_fixture.h"

namespace {

std::map<SQUserPointer, int> g_released;  // payload -> times its release hook ran

SQInteger count_release(SQUserPointer p, SQInteger) {
  ++g_released[p];
  return 1;
}

int tag_a, tag_b;  // addresses used as type tags

}  // namespace

TEST_F(ApiTest, TableSlotsAndIteration) {
  sq_newtableex(v, 8);
  for (int i = 0; i < 3; ++i) {
    sq_pushinteger(v, i);
    sq_pushinteger(v, i * 10);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
  }
  sq_pushstring(v, "name", -1);
  sq_pushstring(v, "t", -1);
  sq_newslot(v, -3, SQFalse);
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(sq_getsize(v, -1), 4);
  sq_pushinteger(v, 2);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  SQInteger x;
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 20);
  sq_poptop(v);
  // set on a missing key fails, get fails with the index text and pushes nothing
  sq_pushstring(v, "absent", -1);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
  sq_pushinteger(v, 7);
  EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
  EXPECT_EQ(last_error(), "the index '7' does not exist");
  sq_pushinteger(v, 7);
  EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
  EXPECT_EQ(sq_gettop(v), 1);
  // a null key is refused
  sq_pushnull(v);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse)));
  // iteration: null iterator, then key and value above it
  int n = 0;
  SQInteger keysum = 0;
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    if (sq_gettype(v, -2) == OT_INTEGER) {
      sq_getinteger(v, -2, &x);
      keysum += x;
    }
    ++n;
    sq_pop(v, 2);
  }
  sq_poptop(v);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(keysum, 3);
  sq_pushinteger(v, 1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, -2, SQTrue)));
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 10);
  sq_poptop(v);
  EXPECT_EQ(sq_getsize(v, -1), 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_clear(v, -1)));
  EXPECT_EQ(sq_getsize(v, -1), 0);
}

TEST_F(ApiTest, ArraysAndDelegates) {
  sq_newarray(v, 0);
  for (int i = 0; i < 4; ++i) {
    sq_pushinteger(v, i);
    sq_arrayappend(v, -2);
  }
  sq_pushinteger(v, 99);
  sq_arrayinsert(v, -2, 0);
  sq_arrayremove(v, -1, 2);
  sq_arrayreverse(v, -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_arraypop(v, -1, SQTrue)));
  SQInteger x;
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 99);
  sq_poptop(v);
  sq_arrayresize(v, -1, 5);
  EXPECT_EQ(sq_getsize(v, -1), 5);
  EXPECT_TRUE(SQ_FAILED(sq_arrayremove(v, -1, 5)));
  EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, -1)));
  sq_pushinteger(v, 0);
  sq_get(v, -2);
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 3);  // [99,0,1,2,3] -> [99,0,2,3] -> [3,2,0,99] -> pop -> [3,2,0]
  sq_settop(v, 0);
  // a table delegate answers missing keys
  ASSERT_TRUE(run("parent <- { inherited = 5 }; child <- {}"));
  get_global("child");
  get_global("parent");
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
  sq_pushstring(v, "inherited", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 5);
  sq_poptop(v);
  sq_pushstring(v, "inherited", -1);
  EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getdelegate(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
}

TEST_F(ApiTest, ReferencesKeepObjectsAlive) {
  HSQOBJECT obj;
  sq_resetobject(&obj);
  sq_newtable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getstackobj(v, -1, &obj)));
  sq_weakref(v, -1);
  HSQOBJECT weak;
  sq_getstackobj(v, -1, &weak);
  sq_addref(v, &weak);
  sq_addref(v, &obj);
  sq_addref(v, &obj);
  sq_pop(v, 2);
  EXPECT_EQ(sq_getrefcount(v, &obj), 2u);
  sq_collectgarbage(v);
  sq_pushobject(v, weak);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);  // still alive: the handle holds it
  sq_pop(v, 2);
  EXPECT_FALSE(sq_release(v, &obj));
  EXPECT_TRUE(sq_release(v, &obj));
  EXPECT_EQ(obj._type, OT_NULL);  // reset once the last reference went
  sq_pushobject(v, weak);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);  // the weak reference saw it die
  sq_pop(v, 2);
  EXPECT_TRUE(sq_release(v, &weak));
  // scalars need no references
  HSQOBJECT num;
  sq_pushinteger(v, 5);
  sq_getstackobj(v, -1, &num);
  sq_addref(v, &num);
  EXPECT_EQ(sq_objtointeger(&num), 5);
  EXPECT_EQ(sq_objtofloat(&num), 5.0f);
  EXPECT_TRUE(sq_release(v, &num));
  sq_pushstring(v, "txt", -1);
  HSQOBJECT str;
  sq_getstackobj(v, -1, &str);
  EXPECT_STREQ(sq_objtostring(&str), "txt");
  EXPECT_EQ(sq_objtostring(&num), nullptr);
  sq_weakref(v, -2);  // a weak reference to an integer is the integer
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
}

TEST_F(ApiTest, TypeTagsAreCheckedThroughInheritance) {
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &tag_a);
  HSQOBJECT base;
  sq_getstackobj(v, -1, &base);
  sq_newclass(v, SQTrue);  // pops the base
  ASSERT_EQ(sq_gettop(v), 1);
  SQUserPointer tag = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
  EXPECT_EQ(tag, nullptr);  // the derived class has no tag of its own
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
  sq_setinstanceup(v, -1, &out);
  SQUserPointer up = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, &tag_a, SQFalse)));
  EXPECT_EQ(up, &out);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, nullptr, SQFalse)));
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &up, &tag_b, SQFalse)));
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &up, &tag_b, SQTrue)));
  EXPECT_EQ(last_error(), "invalid type tag");
  sq_pushobject(v, base);
  sq_push(v, -2);  // the instance on top, the class below it
  EXPECT_TRUE(sq_instanceof(v));
  sq_pop(v, 2);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &up, nullptr, SQFalse)));
}

TEST_F(ApiTest, ReleaseHooksRunWhenObjectsDie) {
  g_released.clear();
  // instance with a hook: runs when the last reference goes
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  static int payload1, payload2, payload3;
  sq_setinstanceup(v, -1, &payload1);
  sq_setreleasehook(v, -1, count_release);
  EXPECT_EQ(sq_getreleasehook(v, -1), count_release);
  sq_poptop(v);
  EXPECT_EQ(g_released[&payload1], 1);
  // a class hook is inherited by the instances a script makes
  sq_setreleasehook(v, -1, count_release);
  sq_pushroottable(v);
  sq_pushstring(v, "Hooked", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 0);
  ASSERT_TRUE(run("local list = []; for (local i = 0; i < 3; i++) list.push(Hooked());"));
  EXPECT_EQ(g_released[nullptr], 3);
  // userdata hooks get the payload; a cycle is freed by the collector
  SQUserPointer p = sq_newuserdata(v, 16);
  sq_setreleasehook(v, -1, count_release);
  memcpy(p, "0123456789abcdef", 16);
  sq_newtable(v);
  sq_pushstring(v, "ud", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "self", -1);
  sq_push(v, -2);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 0);
  EXPECT_EQ(g_released[p], 0);
  EXPECT_GE(sq_collectgarbage(v), 1);
  EXPECT_EQ(g_released[p], 1);
  // whatever is alive at sq_close is released too
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  sq_setinstanceup(v, -1, &payload2);
  sq_setreleasehook(v, -1, count_release);
  sq_newuserdata(v, 4);
  sq_setreleasehook(v, -1, count_release);
  sq_close(v);
  v = nullptr;
  EXPECT_EQ(g_released[&payload2], 1);
  (void)payload3;
}

TEST_F(ApiTest, ClassesMembersAndHandles) {
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "shared", -1);
  sq_pushstring(v, "st", -1);
  sq_newslot(v, -3, SQTrue);
  sq_pushstring(v, "field", -1);
  HSQMEMBERHANDLE hf, hs;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(v, -2, &hf)));
  sq_pushstring(v, "shared", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(v, -2, &hs)));
  sq_createinstance(v, -1);
  sq_pushinteger(v, 77);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setbyhandle(v, -2, &hf)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(v, -1, &hf)));
  SQInteger x;
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 77);
  sq_poptop(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(v, -1, &hs)));
  const SQChar *s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "st");
  sq_poptop(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getclass(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
  sq_poptop(v);
  // methods may still be added after instances exist (a reload binds them again)
  sq_pushstring(v, "method", -1);
  sq_newclosure(v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -4, SQFalse)));
  sq_pushstring(v, "newfield", -1);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -4, SQFalse)));
  // attributes
  sq_pushnull(v);
  sq_pushstring(v, "class attr", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setattributes(v, -4)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);  // the previous attributes
  sq_poptop(v);
  sq_pushnull(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -3)));
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "class attr");
}
