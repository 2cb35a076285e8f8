// Classes: constructors, fields and statics, inheritance and base, attributes, namespaces, late members.
class Foo </ kind = "class attribute" /> {
  constructor(a) { testy = ["stuff", a]; }
  </ doc = "prints" />
  function Print() { return testy[0] + ":" + testy[1]; }
  testy = null;
  counter = 0;
  static name = "Foo";
}
local f = Foo(7);
print(f.Print() + " " + Foo.name + " " + f.name + " " + f.counter + "\n");
print(Foo.getattributes(null).kind + " " + Foo.getattributes("Print").doc + " " + Foo.getattributes("testy") + "\n");
// defaults are shared, not copied
class Shared { arr = [1]; }
local s1 = Shared(), s2 = Shared();
s1.arr.push(2);
print(s2.arr.len() + "\n");
class Base {
  constructor() { log = "base "; }
  function DoIt() { return DoSomething(); }
  function DoSomething() { return "base-something"; }
  log = null;
}
class Derived extends Base {
  constructor() { base.constructor(); log += "derived"; }
  function DoSomething() { return "derived-something/" + base.DoSomething(); }
}
local d = Derived();
print(d.log + " | " + d.DoIt() + " | " + (Derived.getbase() == Base) + " " + (d.getclass() == Derived) + "\n");
// namespaces made of tables
NS <- { Utils = {} };
class NS.Utils.Tool { function id() { return "tool"; } }
function NS::Utils::Tool::more() { return "more"; }
local tool = NS.Utils.Tool();
print(tool.id() + " " + tool.more() + "\n");
// members after creation: methods may be added later, fields only before the first instance
Foo.extra <- function() { return "extra " + testy[1]; };
print(f.extra() + "\n");
try { Foo.newfield <- 1; } catch (e) { print("locked: " + e + "\n"); }
class Late {}
Late.value <- 5;
print(Late().value + "\n");
// instances: members can be set, not created; statics and methods are read-only
try { f.nosuch = 1; } catch (e) { print(e + "\n"); }
try { f.name = "x"; } catch (e) { print(e + "\n"); }
f.counter = 3;
print(f.counter + " " + Foo(0).counter + "\n");
// constructors with varargs and instances made without the constructor
class V { constructor(...) { n = vargv.len(); } n = -1; }
print(V(1, 2, 3).n + " " + V.instance().n + "\n");
// iteration over a class and over an instance
local keys = [];
foreach (k, v in Shared) keys.push(k);
print(keys.len() + " " + keys[0] + "\n");
local c = clone f;
c.counter = 99;
print(f.counter + " " + c.counter + " " + (c instanceof Foo) + "\n");
print((typeof Foo) + " " + (typeof f) + " " + f.rawin("counter") + " " + f.rawget("counter") + "\n");
