class A { x = 1; constructor(v) { x = v; } function get() { return x; } function _add(o) { return A(x + o.x); } }
class B extends A { function get() { return base.get() * 2; } }
local b = B(3) + A(4);
print(b.get() + " " + (b instanceof A) + " " + typeof b);
local t = { a = 1, b = [1, 2, 3], c = { d = "e" } };
foreach (k, v in t) print(k);
delete t.a;
print(t.rawin("a"));
