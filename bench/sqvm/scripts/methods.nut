// Instances, constructors and method calls.
class Vec {
  x = 0;
  y = 0;
  constructor(a, b) { x = a; y = b; }
  function add(o) { return Vec(x + o.x, y + o.y); }
  function dot(o) { return x * o.x + y * o.y; }
}
class Body extends Vec {
  mass = 1;
  function weight() { return mass * dot(this); }
}
local acc = Vec(0, 0);
local d = Vec(1, 2);
local b = Body(3, 4);
local s = 0;
for (local i = 0; i < 200000; i++) {
  acc = acc.add(d);
  s += acc.dot(d) + b.weight();
}
print(s);
