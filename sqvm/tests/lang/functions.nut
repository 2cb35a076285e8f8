// Functions: default parameters, varargs, free variables, lambdas, this binding, calls of every form.
function add(a, b = 10, c = 5) { return a + b + c; }
print(add(1) + " " + add(1, 2) + " " + add(1, 2, 3) + "\n");
function va(first, ...) {
  local s = first + ":" + vargv.len();
  foreach (i, v in vargv) s += " " + i + "=" + v;
  return s;
}
print(va(0) + " | " + va(1, "a", "b") + "\n");
foreach (f in [@() add(), @() add(1, 2, 3, 4)]) {
  try { f(); } catch (e) { print(e + "\n"); }
}
// free variables are shared with the enclosing function and between closures
function make() {
  local n = 0;
  local inc = function() { n++; return n; };
  local get = @() n;
  return [inc, get];
}
local pair = make();
pair[0](); pair[0]();
print(pair[1]() + "\n");
local x = 1;
local setx = function(v) { x = v; };
setx(42);
print(x + "\n");
local fact = null;  // a local function does not see itself: recursion goes through a local
fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1); }
print(fact(10) + "\n");
// deep tail recursion does not grow the stack
function loopy(n) { if (n > 0) return loopy(n - 1); return "done"; }
print(loopy(100000) + "\n");
// this: the object the function was taken from, else the caller's this
local obj = { name = "obj", function who() { return this.name; } };
local other = { name = "other" };
print(obj.who() + " " + obj.who.call(other) + " " + rawcall(obj.who, other) + "\n");
name <- "root";
local w = obj.who;
print(w() + "\n");
local bound = obj.who.bindenv(other);
print(bound() + " " + obj.who.pcall(obj) + " " + obj.who.acall([other]) + "\n");
// functions declared with :: go into tables
T <- {};
function T::twice(v) { return v * 2; }
print(T.twice(4) + "\n");
local infos = add.getinfos();
print(infos.name + " " + infos.parameters.len() + " " + infos.defparams.len() + " " + infos.native + "\n");
print((callee() == callee()) + " " + typeof print + " " + typeof callee() + "\n");
// function[env] binds the environment at creation
local env = { name = "env" };
function envfn[env](a, b = 2) { return name + (a + b); }
local lam = function[env](x) { return name + x; };
print(envfn(1) + " " + lam(5) + " " + envfn.call({name = "ignored"}, 1, 1) + "\n");
// the post-call initializer assigns members of what a call returns (on the same line as the call)
class Vec3 { x = 0; y = 0; z = 0; }
local pos = Vec3() { x = 1, y = 2, z = 3 };
function makepair() { return { a = 0, b = 0 }; }
local p2 = makepair() { a = 5, ["b"] = 6 }
print(pos.x + pos.y + pos.z + " " + p2.a + p2.b + "\n");
if (true) makepair()
{
  print("a block on the next line is a block\n");
}
