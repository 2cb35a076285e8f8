// Statements: if/else, loops with break and continue, foreach over each iterable, switch, locals and scopes.
local out = "";
for (local i = 0; i < 10; i++) {
  if (i % 2) continue;
  if (i > 6) break;
  out += i;
}
print(out + "\n");
local n = 0;
while (n < 5) n += 2;
local m = 10;
do m++; while (m < 5)
print(n + " " + m + "\n");
for (;;) { n++; if (n > 8) break; }
print(n + "\n");
// nested loops: break and continue apply to the innermost loop
out = "";
foreach (a in [1, 2, 3]) {
  foreach (b in [1, 2, 3]) {
    if (b == 2) continue;
    if (a == 3) break;
    out += a + "" + b + " ";
  }
}
print(out + "\n");
out = "";
foreach (i, v in [10, 20]) out += i + "=" + v + " ";
foreach (k, v in {x = 1}) out += k + "=" + v + " ";
foreach (i, c in "hi") out += i + ":" + c.tochar() + " ";
print(out + "\n");
function sw(x) {
  local r = "";
  switch (x) {
    case 1: r += "one ";
    case 2: r += "two "; break;
    case "s": r += "string "; break;
    case 2 + 1: r += "three ";
    default: r += "default ";
  }
  return r;
}
print(sw(1) + "| " + sw(2) + "| " + sw("s") + "| " + sw(3) + "| " + sw(9) + "\n");
// switch inside a loop: continue goes to the loop
out = "";
for (local i = 0; i < 4; i++) {
  switch (i) {
    case 1: continue;
    case 2: out += "two "; break;
    default: out += i + " ";
  }
  out += ". ";
}
print(out + "\n");
// block scoping and shadowing
local v = "outer";
{
  local v = "inner";
  out = v;
}
print(out + " " + v + "\n");
if (v == "outer") print("if\n"); else print("else\n");
if (v != "outer") print("if\n"); else if (v == "outer") print("else if\n");
// a loop counter captured per iteration by foreach
local fns = [];
foreach (i in [1, 2, 3]) fns.push(function() { return i; });
print(fns[0]() + " " + fns[1]() + " " + fns[2]() + "\n");
local total = 0;
for (local i = 0; i < 1000; i++) for (local j = 0; j < 10; j++) total += j;
print(total + "\n");
// a for loop has one variable for all iterations; closures see its last value
local fors = [];
for (local i = 0; i < 3; i++) fors.push(@() i);
print(fors[0]() + " " + fors[2]() + "\n");
