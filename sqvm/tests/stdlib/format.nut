// format: conversions, flags, width and precision, numeric conversions of the arguments, and its errors.
print(format("%s %d 0x%02X\n", "this is a test :", 123, 10));
print(format("[%5d|%-5d|%05d|%+d|% d|%i]\n", 42, 42, 42, 42, 42, -3));
print(format("[%x|%X|%o|%#x|%u]\n", 255, -1, 8, 255, -1));
print(format("[%c%c%c|%3c]\n", 83, 113, 33, 65));
print(format("[%.2f|%8.3f|%e|%g|%G]\n", 3.14159, 2.5, 12345.678, 0.0001, 1e-10));
print(format("[%d|%f|%x]\n", 3.99, 7, 16.5));
print(format("[%-6s|%6s|%.2s|%s]\n", "ab", "cd", "xyz", ""));
print(format("100%%\n"));
print(format("[%d|%d]\n", 0x7FFFFFFF + 1, 0xFFFFFFFF));
print(format("[%.10f]\n", 0.1));
print(format("%s|%s\n", format("%d-%d", 1, 2), "extra ignored", "unused"));
local long = "";
for (local i = 0; i < 100; i++) long += "0123456789";
print(format("%s", long).len() + " " + format("%999d", 1).len() + " " + format("%.999f", 1).len() + "\n");
print(format("a\x00" + "b%s", "c").len() + "\n");

local cases = [
  function() { return format("%d"); },
  function() { return format("%d %d", 1); },
  function() { return format("%s", 1); },
  function() { return format("%s", null); },
  function() { return format("%d", "x"); },
  function() { return format("%d", true); },
  function() { return format("%f", []); },
  function() { return format("%1000d", 1); },
  function() { return format("%.1000f", 1.0); },
  function() { return format("%q", 1); },
  function() { return format("%*d", 5, 1); },
  function() { return format("%ld", 1); },
  function() { return format("50%"); },
];
foreach (c in cases) {
  try { print("no error: " + c() + "\n"); } catch (e) { print(e + "\n"); }
}
