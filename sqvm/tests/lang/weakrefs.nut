// Weak references, reference counting and the cycle collector.
local t = {};
local a = ["first", "second", "third"];
t.thearray <- a.weakref();
print(t.thearray[0] + " " + typeof t.thearray + "\n");
a = 123;
print(typeof t.thearray + "\n");
local obj = {};
local w = obj.weakref();
print(typeof w + " " + typeof w.ref() + " " + (w.ref() == obj) + " " + (obj.weakref() == w) + "\n");
obj = null;
print(w.ref() + "\n");
print(1.weakref() + " " + true.weakref() + " " + typeof "s".weakref() + "\n");
// a cycle survives reference counting until the collector runs
local cyc = {};
cyc.me <- cyc;
local wc = cyc.weakref();
cyc = null;
print((wc.ref() != null) + "\n");
print(collectgarbage() + " " + (wc.ref() == null) + "\n");
// a longer cycle through an array, a closure and a class instance
class Node { next = null; fn = null; }
function link(n1, n2) {
  n1.next = [n2];
  n2.fn = function() { return n1; };  // the free variable outlives link()
  return n2.weakref();
}
local wn = link(Node(), Node());
print((wn.ref() != null) + " " + (collectgarbage() >= 4) + " " + (wn.ref() == null) + "\n");
// objects reachable from live values are kept
local keep = {};
keep.self <- keep;
collectgarbage();
print((keep.self == keep) + " " + collectgarbage() + "\n");
// a long chain is released without deep recursion
local head = null;
for (local i = 0; i < 200000; i++) head = {next = head};
head = null;
print("released\n");
// random graphs of tables, arrays, instances and closures: garbage goes, what is still reachable stays intact
class Box { item = null; }
local seed = 12345;
function rnd(n) { seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF; return seed % n; }
local ok = true;
for (local round = 0; round < 20; round++) {
  local nodes = [];
  for (local i = 0; i < 60; i++) {
    switch (rnd(4)) {
      case 0: nodes.push({ id = i, link = null }); break;
      case 1: nodes.push([i, null]); break;
      case 2: { local b = Box(); b.item = i; nodes.push(b); break; }
      default: nodes.push((function(v) { local self = null; return function(x = null) { if (x) self = x; return v; }; })(i));
    }
  }
  foreach (i, n in nodes) {
    local target = nodes[rnd(nodes.len())];
    switch (typeof n) {
      case "table": n.link = target; break;
      case "array": n[1] = target; break;
      case "instance": n.item = [n.item, target]; break;
      default: n(target);
    }
  }
  local weak = nodes.map(@(n) n.weakref());
  local kept = nodes[rnd(nodes.len())];
  nodes = null;
  collectgarbage();
  local alive = 0;
  foreach (x in weak) if (x != null) alive++;  // the array slots yield the referenced objects
  if (alive == 0) ok = false;  // `kept` and what it reaches must survive
  kept = null;
  collectgarbage();
  foreach (x in weak) if (x != null) ok = false;
}
print("random graphs " + ok + "\n");
