-- Closures over outer locals, called many times.
local function make_counter()
  local n = 0
  return function() n = n + 1 return n end
end
local c = make_counter()
local s = 0
for i = 0, 299999 do s = s + c() end
local adders = {}
for i = 0, 999 do
  local k = i
  adders[#adders + 1] = function(v) return v + k end
end
for r = 0, 199 do
  for _, f in ipairs(adders) do s = s + f(r) end
end
print(s)
