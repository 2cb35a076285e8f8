// Generators: resume, foreach, status, locals kept across yields, errors and free variables.
function geny(n) {
  for (local i = 1; i <= n; i += 1) yield i;
  return null;
}
local gtor = geny(4);
local x, out = "";
while (x = resume gtor) out += x + " ";
print(out + gtor.getstatus() + "\n");
out = "";
foreach (i, v in geny(3)) out += i + ":" + v + " ";
print(out + "\n");
function fib() {
  local a = 0, b = 1;
  while (true) {
    yield a;
    local t = a + b;
    a = b;
    b = t;
  }
}
local g = fib();
out = "";
for (local i = 0; i < 10; i++) out += (resume g) + " ";
print(out + g.getstatus() + "\n");
try { resume gtor; } catch (e) { print(e + "\n"); }
// an error inside kills the generator
function bad() { yield 1; throw "inside"; }
local b = bad();
resume b;
try { resume b; } catch (e) { print(e + " " + b.getstatus() + "\n"); }
// a closure made inside a generator shares the generator's local across yields
function counter() {
  local n = 0;
  local get = @() n;
  yield get;
  n = 5;
  yield get;
  n = 9;
  yield null;
}
local c = counter();
local getter = resume c;
print(getter() + " ");
resume c;
print(getter() + " ");
resume c;
print(getter() + "\n");
// try/catch across a yield
function guarded() {
  try {
    yield "in try";
    throw "after yield";
  } catch (e) {
    yield "caught " + e;
  }
}
local gg = guarded();
print((resume gg) + " / " + (resume gg) + "\n");
local self_resume;
function reenter() { yield resume self_resume; }
self_resume = reenter();
try { resume self_resume; } catch (e) { print(e + "\n"); }
