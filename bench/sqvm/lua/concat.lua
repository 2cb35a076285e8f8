-- A string grown one character at a time.
local s = ""
for i = 1, 20000 do s = s .. "x" end
print(#s)
