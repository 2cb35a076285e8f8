// Values and types: typeof of each type, truth, 32-bit integers and single-precision floats.
class C {}
function gen() { yield 1; }
local keep = {};
local values = [null, 1, 1.5, true, "s", {}, [], print, function() {}, C, C(), gen(), newthread(print)];
local names = "";
foreach (v in values) names += typeof v + " ";
local w = keep.weakref();
print(names + typeof w + " " + typeof [w][0] + "\n");  // a container slot yields the referenced object
local truth = "";
foreach (v in [null, 0, 0.0, false, 1, -1, 0.5, "", "0", [], {}]) truth += (v ? "T" : "F");
print(truth + "\n");
print((2147483647 + 1) + " " + (-2147483647 - 2) + " " + (65536 * 65536) + " " + (0x10000 * 0x8000) + "\n");
print((-2147483647 - 1) / -1 + " " + (-2147483647 - 1) % -1 + " " + (-7 / 2) + " " + (-7 % 2) + "\n");
print((16777216.0 + 1) + " " + (1 / 3.0) + " " + (1e38 * 10) + " " + (-1e38 * 10) + "\n");
print(typeof (1 + 1.0) + " " + typeof (2 * 3) + " " + (7 / 2.0) + " " + (7.5 % 2) + "\n");
foreach (f in [@() 1 / 0, @() 1 % 0, @() null + 1, @() "a" - 1, @() 1.5 | 1]) {
  try { f(); print("no error\n"); } catch (e) { print(e + "\n"); }
}
print((1 == 1.0) + " " + (null == null) + " " + ("a" == "a") + " " + ([] == []) + " " + (0 == null) + "\n");
print(1.0.tointeger() + " " + (-2.7).tointeger() + " " + 7.tofloat() + " " + 65.tochar() + " " + true.tointeger() + "\n");
