// Closures over outer locals, called many times.
function make_counter() {
  local n = 0;
  return function() { n++; return n; };
}
local c = make_counter();
local s = 0;
for (local i = 0; i < 300000; i++) s += c();
local adders = [];
for (local i = 0; i < 1000; i++) {
  local k = i;
  adders.push(function(v) { return v + k; });
}
for (local r = 0; r < 200; r++)
  foreach (f in adders) s += f(r);
print(s);
