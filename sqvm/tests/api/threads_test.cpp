// C API: friend threads, suspending and waking a VM from a native, generators resumed from C.
#include "vm_fixture.h"

namespace {

// Execution is stopped and continued from C in three ways: a native suspends the whole VM, a
// second thread runs on its own stack, and a generator is resumed step by step. The native must
// return the result of sq_suspendvm directly, since that value is what tells the VM to stop.
SQInteger native_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

}  // namespace

TEST_F(ApiTest, SuspendAndWakeUpTheVm) {
  set_global_native("pause", native_suspend);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "local a = pause(); local b = pause(); return a * b;", -1, "s", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  sq_pushinteger(v, 6);
  // The first SQTrue hands the pushed 6 to the script as the result of the pending pause(), so a =
  // 6 and the script runs on to the second pause().
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQFalse, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  sq_pushinteger(v, 7);
  // Now b = 7 and the script finishes; the second SQTrue asks for its return value, 6 * 7 = 42, on
  // the stack.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse)));  // not suspended any more
}

TEST_F(ApiTest, FriendThreadsShareTheRootTable) {
  ASSERT_TRUE(run("shared <- 1; function bump(n) { shared += n; return shared; }"));
  HSQUIRRELVM t = sq_newthread(v, 256);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  HSQUIRRELVM got = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &got)));
  EXPECT_EQ(got, t);
  sq_pushroottable(t);
  sq_pushstring(t, "bump", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(t, -2)));
  sq_pushroottable(t);
  sq_pushinteger(t, 41);
  // The argument count of 2 includes the root table passed as this; bump then computes 1 + 41.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 2, SQTrue, SQTrue)));
  SQInteger r = 0;
  sq_getinteger(t, -1, &r);
  EXPECT_EQ(r, 42);
  ASSERT_TRUE(run("print(shared)"));
  EXPECT_EQ(out, "42");
  sq_move(v, t, -1);
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  sq_settop(v, 0);  // the thread object goes; the VM closes cleanly later
  sq_collectgarbage(v);
}

TEST_F(ApiTest, GeneratorsResumeFromC) {
  ASSERT_TRUE(run("function gen() { yield 1; yield 2; }"));
  get_global("gen");
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  ASSERT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  SQInteger total = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQTrue)));
    SQInteger x;
    sq_getinteger(v, -1, &x);
    total += x;
    sq_poptop(v);
  }
  EXPECT_EQ(total, 3);
  // Falling off the end still counts as a successful resume, so only the one after it fails.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQTrue)));  // the generator returns (null) and dies
  sq_poptop(v);
  EXPECT_TRUE(SQ_FAILED(sq_resume(v, SQTrue, SQFalse)));
  EXPECT_EQ(last_error(), "resuming dead generator");
}
