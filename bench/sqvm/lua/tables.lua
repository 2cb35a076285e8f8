-- Table slot creation and lookup by string and by integer keys.
local byname = {}
local byint = {}
for i = 0, 99999 do
  byname["k" .. i] = i
  byint[i * 7] = i
end
local s = 0
for r = 0, 3 do
  for i = 0, 99999 do
    s = s + byname["k" .. i] + byint[i * 7]
  end
end
for k, v in pairs(byint) do s = s + v end
local n = 0
for _ in pairs(byname) do n = n + 1 end
print(s .. " " .. n)
