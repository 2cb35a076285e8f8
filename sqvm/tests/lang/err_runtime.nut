// A runtime error reaches stderr with the call stack of the failing function.
function inner(t) {
  return t.missing;
}
function outer() { return inner({}); }
outer();
