-- Instances, constructors and method calls.
local Vec = {}
Vec.__index = Vec
function Vec.new(a, b) return setmetatable({x = a, y = b}, Vec) end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
local Body = setmetatable({}, {__index = Vec})
Body.__index = Body
function Body.new(a, b) local o = setmetatable({x = a, y = b, mass = 1}, Body) return o end
function Body:weight() return self.mass * self:dot(self) end
local acc = Vec.new(0, 0)
local d = Vec.new(1, 2)
local b = Body.new(3, 4)
local s = 0
for i = 0, 199999 do
  acc = acc:add(d)
  s = s + acc:dot(d) + b:weight()
end
print(s)
