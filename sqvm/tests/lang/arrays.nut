// Arrays and their methods.
function show(a) {
  local s = "[";
  foreach (i, v in a) s += (i ? "," : "") + v;
  return s + "]";
}
local a = [3, 1, 2];
a.append(5).push(4);
a.extend([9, 8]);
print(show(a) + " " + a.len() + " " + a.top() + "\n");
print(a.pop() + " " + a.remove(0) + " " + show(a) + "\n");
a.insert(0, 7).insert(a.len(), 6);
print(show(a) + "\n");
print(show(a.slice(1, 3)) + " " + show(a.slice(-2)) + " " + show(a.slice(2, -1)) + " " + a.find(5) + " " + a.find(99) + "\n");
print(show((clone a).sort()) + " " + show((clone a).sort(@(x, y) y <=> x)) + " " + show((clone a).reverse()) + "\n");
print(show(a.map(@(v) v * 10)) + " " + show(a.map(@(v, i) i)) + " " + show(a.filter(@(i, v) v > 4)) + "\n");
print(a.reduce(@(p, c) p + c) + " " + a.reduce(@(p, c) p + c, 100) + " " + [].reduce(@(p, c) p + c) + " " + [5].reduce(@(p, c) 0) + "\n");
local b = [1, 2, 3];
b.apply(@(v) v * v);
print(show(b) + " " + show(b.resize(5, "x")) + " " + show(b.resize(2)) + " " + show(array(3, 0)) + " " + array(2).len() + "\n");
// stable sort with a comparer
local recs = [[2, "a"], [1, "b"], [2, "c"], [1, "d"]];
recs.sort(@(x, y) x[0] <=> y[0]);
local order = "";
foreach (r in recs) order += r[1];
print(order + "\n");
foreach (f in [@() [].pop(), @() [1][5], @() [1].insert(3, 0), @() [1].remove(-1), @() array(-1), @() [1, "a"].sort()]) {
  try { f(); print("no error\n"); } catch (e) { print(e + "\n"); }
}
local nested = [[1, 2], [3, [4, 5]]];
print(nested[1][1][0] + " " + nested.len() + " " + typeof nested.tostring() + " " + nested.clear().len() + "\n");
local mixed = ["b", "a", "c"];
mixed.sort();
print(show(mixed) + "\n");
