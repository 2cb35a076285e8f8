// A string grown one character at a time.
local s = "";
for (local i = 0; i < 20000; i++) s += "x";
print(s.len());
