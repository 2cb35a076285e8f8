// Array building, map, sort with and without a comparer.
local a = [];
local x = 12345;
for (local i = 0; i < 100000; i++) {
  x = (x * 1103515245 + 12345) & 0x7FFFFFFF;
  a.push(x);
}
local b = a.map(function(v) { return v % 1000; });
b.sort();
a.sort(function(p, q) { return q <=> p; });
local c = b.filter(function(i, v) { return v > 500; });
print(a[0] + " " + b[50000] + " " + c.len());
