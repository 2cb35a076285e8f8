// String concatenation, format, slicing and split.
local total = 0;
for (local i = 0; i < 100000; i++) {
  local line = format("%d:%05.2f;%s", i, i * 0.5, "x") + "y" + i;
  total += line.len() + line.slice(2, 4).len();
}
local s = "";
for (local i = 0; i < 5000; i++) s += "ab,";
local parts = split(s, ",");
print(total + " " + s.len() + " " + parts.len() + " " + strip("  x  "));
