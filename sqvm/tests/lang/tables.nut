// Tables: construction (incl. JSON form), new slot versus assignment, deletion, delegation and the table methods.
local t = { a = 10, "b": 20, [3] = "three", function f() { return a; } };
t.c <- 30;
t[4.5] <- "float key";
t[true] <- "bool key";
print(t.a + " " + t.b + " " + t[3] + " " + t.c + " " + t[4.5] + " " + t[true] + " " + t.f() + " " + t.len() + "\n");
try { t.missing = 1; } catch (e) { print(e + "\n"); }
try { t[null] <- 1; } catch (e) { print(e + "\n"); }
print((delete t.c) + " " + ("c" in t) + " " + t.len() + "\n");
try { delete t.nothing; } catch (e) { print(e + "\n"); }
print((1 in {[1] = 0}) + " " + (1.0 in {[1] = 0}) + "\n");  // integer and float keys differ
// delegation: lookups fall through, assignments do not
local parent = { inherited = "from parent", function hello() { return "hello " + name; } };
local child = { name = "child" }.setdelegate(parent);
print(child.inherited + " " + child.hello() + " " + ("inherited" in child) + " " + child.rawin("inherited") + "\n");
print((child.getdelegate() == parent) + " " + child.rawget("name") + "\n");
try { child.inherited = "x"; } catch (e) { print(e + "\n"); }
child.rawset("own", 1);
print(child.rawdelete("own") + " " + child.rawdelete("own") + "\n");
try { parent.setdelegate(child); } catch (e) { print(e + "\n"); }
// insertion order is kept; deleting during iteration is safe
local ordered = {};
foreach (k in ["z", "y", "x", "w"]) ordered[k] <- k.toupper();
delete ordered.y;
local keys = "";
foreach (k, v in ordered) { keys += k + v + " "; if (k == "x") delete ordered.w; }
print(keys + "\n");
print(ordered.keys().len() + " " + ordered.values()[0] + "\n");
local even = { a = 1, b = 2, c = 3, d = 4 }.filter(@(k, v) v % 2 == 0);
print(even.len() + " " + ("b" in even) + " " + ("d" in even) + "\n");
local big = {};
for (local i = 0; i < 1000; i++) big[i] <- i * i;
for (local i = 0; i < 1000; i += 2) delete big[i];
local sum = 0;
foreach (k, v in big) sum += v;
print(big.len() + " " + sum + " " + big[999] + "\n");
local cl = clone { p = 1 }.setdelegate(parent);
print(cl.p + " " + cl.inherited + " " + typeof cl.tostring() + " " + t.clear().len() + "\n");
