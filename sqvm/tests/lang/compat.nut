// Behaviour shared with the reference language: one case a line, its result or its error.
enum C { R }
class Plain { x = 1 }
class WithNewslot {
  log = null;
  constructor() { log = []; }
  function _newslot(k, v) { log.push(k + "<-" + v); }
}
class WithGet { function _get(k) { return "got " + k; } }
class Statics { static s = 1; }
class Locked { static s = 1; }
Locked();
function f(n) { return "global"; }

local cases = [
  // statements may end at a closing brace
  ["table then statement", @() compilestring("local t = {a = 1} return t.a")()],
  ["new slot function then call", @() compilestring("x <- function() { return 5 } return x()").call(getroottable())],
  ["lambda then statement", @() compilestring("local g = @() {} return typeof g()")()],
  ["local function then statement", @() compilestring("function g() { local function h() { return 2 } return h() } return g()").call(getroottable())],
  // array items without commas
  ["[1 2 3]", @() compilestring("local a = [1 2 3]; return a.len()")()],
  ["[1, 2 \"x\" {a = 4} 5.5]", @() compilestring("local a = [1, 2 \"x\" {a = 4} 5.5]; return a[2] + a[3].a + a[4] + a.len()")()],
  // in: own slots only
  ["in through a delegate", @() "d" in {}.setdelegate({d = 1})],
  ["in on an own slot", @() "d" in {d = 1}.setdelegate({})],
  ["in with _get", @() "y" in WithGet()],
  // null orders below every value
  ["null < 1", @() null < 1],
  ["null <=> 0", @() null <=> 0],
  ["\"a\" > null", @() "a" > null],
  ["null <=> null", @() null <=> null],
  // objects without _cmp order by identity
  ["{} < {}", function() { local a = {}, b = {}; return ((a < b) != (b < a)) + " " + (a <=> a); }],
  ["instances", function() { local a = Plain(), b = Plain(); return ((a <= b) != (b <= a)) + " " + (a >= a); }],
  // string to number: the leading number
  ["\"1.5\".tointeger()", @() "1.5".tointeger()],
  ["\"12abc\".tointeger()", @() "12abc".tointeger()],
  ["\"0x1F\".tointeger()", @() "0x1F".tointeger()],
  ["\"0x1F\".tofloat()", @() "0x1F".tofloat()],
  ["\" -2.5e1x\".tofloat()", @() " -2.5e1x".tofloat()],
  ["\"abc\".tointeger()", @() "abc".tointeger()],
  // metamethods of instances
  ["_newslot", function() { local n = WithNewslot(); n.q <- 1; return n.log[0]; }],
  ["no _newslot", function() { local p = Plain(); p.q <- 1; }],
  ["_get before the default delegate", @() WithGet().tostring],
  ["_get result called", @() WithGet().tostring()],
  // clone of values that are not containers
  ["clone 5", @() clone 5],
  ["clone \"s\"", @() clone "s"],
  ["clone null", @() clone null],
  ["clone a class", @() clone Plain],
  ["clone a generator", function() { local g = (function() { yield 1; })(); return clone g; }],
  ["clone a table", @() (clone {a = 4}).a],
  // classes: assignment and changes after the first instance
  ["A.s = 2", function() { Statics.s = 2; }],
  ["A.s <- 3 before an instance", function() { Statics.s <- 3; return Statics.s; }],
  ["A.s <- 3 after an instance", function() { Locked.s <- 3; }],
  ["rawset after an instance", function() { Locked.rawset("s", 4); }],
  ["method added after an instance", function() { Locked.m <- @() "m"; return Locked().m(); }],
  // a local function does not see itself
  ["local function f", function() { local function f(n) { if (n == 0) return "local"; return f(0); } return f(1); }],
  // iteration of an instance needs _nexti
  ["foreach over an instance", function() { foreach (k, v in Plain()) {} }],
  ["foreach over a class", function() { local s = ""; foreach (k, v in Plain) s += k + v; return s; }],
  // compile errors: the message only; unknown enum members
  ["compilestring(\"local = 1\")", @() compilestring("local = 1", "snippet")],
  ["compilestring(\"return C.P\")", @() compilestring("return C.P")],
  ["C.R", @() compilestring("return C.R")()],
  // sort notices a comparator that changes the array
  ["sort clearing the array", function() { local a = [3, 1, 2]; a.sort(function(x, y) { a.clear(); return x <=> y; }); }],
  // error texts
  ["insert out of range", @() [1].insert(5, 0)],
  ["remove out of range", @() [1].remove(1)],
  ["pop", @() [].pop()],
  ["top", @() [].top()],
  ["wakeup an idle thread", @() newthread(@() 1).wakeup()],
  ["resume 5", function() { local i = 5; return resume i; }],
  ["sort comparator result", @() [2, 1].sort(@(a, b) "x")],
  ["rawget", @() {}.rawget("k")],
  ["string slice", @() "abc".slice(2, 1)],
  ["array slice", @() [1, 2].slice(0, 5)],
  ["delete from an array", function() { local a = [1]; delete a[0]; }],
  ["closure tostring", @() (function() {}).tostring().slice(0, 14)],
  ["native tostring", @() print.tostring().slice(0, 14)],
  ["wrong number of parameters", @() (function(a) {})()],
  ["set a member of an integer", function() { local i = 1; i.x = 2; }],
  ["format %q", @() format("%q", 1)],
  ["format %s of 1", @() format("%s", 1)],
  ["format %d of \"x\"", @() format("%d", "x")],
  ["regexp (a", @() regexp("(a")],
  ["regexp [z-a]", @() regexp("[z-a]")],
  // kept: sound results where the reference is faulty
  ["1 % 0", @() 1 % 0],
  ["array(-1)", @() array(-1)],
  ["\\b", @() regexp(@"\bcat\b").search("a cat.").begin],
];
foreach (c in cases) {
  local r;
  try {
    r = c[1]();
  } catch (e) {
    r = "error: " + e;
  }
  print(c[0] + " -> " + r + "\n");
}

// a thread that dies with an error reports it to the error handler (with its own call stack) once
seterrorhandler(function(e) { print("handler: " + e + " in " + getstackinfos(2).func + "\n"); });
local t = newthread(function worker() { throw "boom"; });
try { t.call(); } catch (e) { print("caught: " + e + "\n"); }
