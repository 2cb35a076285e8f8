// The debug hook: line ('l'), call ('c') and return ('r') events with source line and function name.
local events = [];
function hook(type, src, line, name) { if (name != "hook") events.push(type.tochar() + line + (name ? name : "?")); }
function f(x) {
  return x + 1;
}
setdebughook(hook);
f(1);
setdebughook(null);
f(2);
print(events.len() + ": " + events.reduce(@(a, b) a + " " + b) + "\n");
