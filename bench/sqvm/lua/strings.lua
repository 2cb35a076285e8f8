-- String concatenation, format, slicing and split.
local total = 0
for i = 0, 99999 do
  local line = string.format("%d:%05.2f;%s", i, i * 0.5, "x") .. "y" .. i
  total = total + #line + #line:sub(3, 4)
end
local s = ""
for i = 0, 4999 do s = s .. "ab," end
local parts = {}
for p in (s .. ","):gmatch("([^,]*),") do parts[#parts + 1] = p end
local stripped = ("  x  "):match("^%s*(.-)%s*$")
print(total .. " " .. #s .. " " .. #parts .. " " .. stripped)
