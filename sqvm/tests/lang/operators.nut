// Operators: precedence, comparison, logic, bitwise, increments, compound assignment, in, instanceof, comma.
print((1 + 2 * 3) + " " + ((1 + 2) * 3) + " " + (10 - 4 - 3) + " " + (2 * 3 % 4) + " " + (1 + 2 << 1) + "\n");
print((1 < 2 == 2 > 1) + " " + (5 & 6 | 8) + " " + (6 ^ 3 & 1) + " " + (1 | 2 ^ 3) + "\n");
print((3 <=> 4) + " " + (4 <=> 4) + " " + ("b" <=> "a") + " " + ("abc" < "abd") + " " + ("ab" < "abc") + " " + (1.5 >= 1) + "\n");
print((~5) + " " + (-(-3)) + " " + (!0) + " " + (!"x") + " " + (0x0F << 4) + " " + (-16 >> 2) + " " + (-16 >>> 28) + "\n");
local calls = "";
function t(x) { calls += "t"; return x; }
local r1 = t(0) && t(1), r2 = t(2) || t(3), r3 = null || "dflt", r4 = t(0) || t(null);
print(r1 + " " + r2 + " " + r3 + " " + r4 + " " + calls + "\n");
local i = 5;
local a = i++, b = ++i, c = i--, d = --i;
print(a + " " + b + " " + c + " " + d + " " + i + "\n");
local x = 10;
x += 5; x -= 3; x *= 2; x /= 4; x %= 4;
print(x + "\n");
local tab = {n = 1, arr = [1, 2]};
tab.n += 10; tab.n++; ++tab.n; tab.arr[1] *= 5; tab.arr[0]--;
print(tab.n + " " + tab.arr[0] + " " + tab.arr[1] + " " + (tab.n++) + " " + tab.n + "\n");
print(("n" in tab) + " " + ("zz" in tab) + " " + (1 in tab.arr) + " " + (5 in tab.arr) + "\n");
class A {}
class B extends A {}
print((B() instanceof A) + " " + (A() instanceof B) + " " + (1 instanceof A) + " " + ({} instanceof A) + "\n");
print((typeof 1) + " " + (typeof typeof 1) + "\n");
local j = 0, k = 0;
for (local m = 0; m < 3; m++, j++) k += m + j;
local q = (k = 1, k + 2);
print(j + " " + q + "\n");
print((1 ? "yes" : "no") + " " + (0 ? "yes" : null ? "maybe" : "no") + "\n");
local chain;
chain = x = 7;
print(chain + " " + x + "\n");
local s = "a" + 1 + 2.5 + true + null;
print(s + " " + (1 + 2 + "x") + " " + ("x" + 1 + 2) + "\n");
gnew <- 5;
::gnew += 1;
print(gnew + " " + ("gnew" in getroottable()) + "\n");
