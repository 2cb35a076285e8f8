// Threads (coroutines): call, suspend, wakeup, status, nested calls that suspend, errors and wakeupthrow.
function coroutine_test(a, b) {
  ::print(a + " " + b + "\n");
  local ret = ::suspend("suspend 1");
  ::print("the coroutine says " + ret + "\n");
  ret = ::suspend("suspend 2");
  ::print("the coroutine says " + ret + "\n");
  return "I'm done";
}
local coro = ::newthread(coroutine_test);
print(coro.getstatus() + "\n");
local susparam = coro.call("test", "coroutine");
local i = 1;
do {
  ::print("suspend passed (" + susparam + ") " + coro.getstatus() + "\n");
  susparam = coro.wakeup("ciao " + i);
  ++i;
} while (coro.getstatus() == "suspended")
::print("return passed (" + susparam + ") " + coro.getstatus() + "\n");
// suspension from nested script calls, and tail calls between states
function inner(x) { return ::suspend(x * 2) + 1; }
function outer() { local r = inner(5); return inner(r); }
local t = newthread(outer);
local r1 = t.call();
local r2 = t.wakeup(100);
local r3 = t.wakeup(7);
print(r1 + " " + r2 + " " + r3 + " " + t.getstatus() + "\n");
function state1() { ::suspend("state1"); return state2(); }
function state2() { ::suspend("state2"); return state1(); }
local st = newthread(state1);
local seen = st.call();
for (local k = 0; k < 1001; k++) seen = st.wakeup();
print(seen + "\n");
// an error in the thread reaches the caller; the thread can be called again
local failing = newthread(function() { suspend(1); throw "thread error"; });
failing.call();
try { failing.wakeup(); } catch (e) { print(e + " " + failing.getstatus() + "\n"); }
local catcher = newthread(function() {
  try { suspend("waiting"); } catch (e) { return "got " + e; }
});
catcher.call();
print(catcher.wakeupthrow("thrown in") + "\n");
try { coro.wakeup(); } catch (e) { print(e + "\n"); }
// suspend cannot cross a native call such as a sort comparer
local across = newthread(function() { [2, 1].sort(function(a, b) { suspend(0); return a <=> b; }); });
try { across.call(); } catch (e) { print(e + "\n"); }
