function gen(n) { for (local i = 0; i < n; i++) yield i * i; return -1; }
local g = gen(4);
local s = 0;
foreach (v in g) s += v;
local th = newthread(function(a) { local b = suspend(a + 1); return b * 2; });
local r = th.call(1);
r = th.wakeup(5);
print(s + " " + r);
local w = weakref(th);
try { throw "boom"; } catch (e) { print(e); }
switch (s) { case 14: print("ok"); break; default: print("no"); }
