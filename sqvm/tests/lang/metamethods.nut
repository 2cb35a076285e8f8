// Metamethods on class instances and through table delegates.
class Vec {
  constructor(a, b) { x = a; y = b; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _sub(o) { return Vec(x - o.x, y - o.y); }
  function _mul(k) { return Vec(x * k, y * k); }
  function _div(k) { return Vec(x / k, y / k); }
  function _modulo(k) { return Vec(x % k, y % k); }
  function _unm() { return Vec(-x, -y); }
  function _tostring() { return "(" + x + "," + y + ")"; }
  function _typeof() { return "vec"; }
  function _cmp(o) { return (x * x + y * y) - (o.x * o.x + o.y * o.y); }
  function _cloned(orig) { cloned_from = orig; }
  x = 0; y = 0; cloned_from = null;
}
local a = Vec(1, 2), b = Vec(3, 4);
print((a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 2) + " " + (-a) + " " + typeof a + "\n");
print((a < b) + " " + (a > b) + " " + (a <= a) + " " + (b <=> a) + " " + (a == a) + "\n");
local c = clone a;
print((c.cloned_from == a) + " " + c + "\n");
// _get/_set: called for missing members; "throw null" reports a clean miss
class Props {
  function _get(k) { if (k == "magic") return 42; throw null; }
  function _set(k, v) { if (k == "magic") { stored = v; return; } throw null; }
  stored = null;
}
local p = Props();
p.magic = 7;
print(p.magic + " " + p.stored + "\n");
try { p.missing; } catch (e) { print(e + "\n"); }
// _call, _nexti
class Callable { function _call(self, a, b) { return "called " + a + b; } }
print(Callable()(1, 2) + "\n");
class Range {
  constructor(n) { count = n; }
  function _nexti(prev) { local i = prev == null ? 0 : prev + 1; return i < count ? i : null; }
  function _get(i) { return i * 10; }
  count = 0;
}
local items = "";
foreach (i, v in Range(3)) items += i + "=" + v + " ";
print(items + "\n");
// table delegates: _newslot, _delslot, _get, _set, _call and arithmetic
local log = [];
local meta = {
  function _newslot(k, v) { log.push("new " + k); this.rawset(k, v * 2); }
  function _delslot(k) { log.push("del " + k); this.rawdelete(k); }
  function _get(k) { if (k.slice(0, 3) == "raw") throw null; return "default-" + k; }  // _get comes before the default delegate
  function _add(o) { return "sum"; }
  function _call(self, x) { return "table called " + x; }
  function _tostring() { return "meta-table"; }
}
local t = {}.setdelegate(meta);
t.k <- 5;
delete t.k;
print(log.len() + " " + log[0] + " " + log[1] + " " + t.other + " " + (t + 1) + " " + t(9) + " " + t + "\n");
// class-level metamethods: _inherited and _newmember
class Parent {
  function _inherited(attrs) { ::inherited_by <- attrs; }
}
class Child extends Parent </ tag = "child" /> {}
print(inherited_by.tag + "\n");
local members = [];
class Recorder { function _newmember(k, v, attrs, isstatic) { ::members_seen.push(k); } }
::members_seen <- members;
class Recorded extends Recorder { a = 1; function f() {} }
print(members.len() + " " + members[0] + " " + members[1] + " " + ("a" in Recorded) + "\n");
